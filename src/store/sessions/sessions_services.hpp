#pragma once
// What the sessions store needs from outside itself, gathered in one record so that the commands
// build it from the application and tests from a temporary directory: the file system, the
// application-data directory, the clock, the event emitter, and the two neighbours that own data of
// deleted sessions (the transcript store and the kept cloud-action results).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "base/utc_time.hpp"
#include "base/uuid.hpp"
#include "records/recording_ids.hpp"

namespace tolvek::store {

// One Listen capture of a stored session, as the transcript store finds its transcripts.
struct AudioSessionRef {
  base::UtcTime started_at;
  std::optional<std::uint64_t> duration_ms;
  std::string context_id;
  std::optional<records::RecordingIds> recording_ids;

  friend bool operator==(const AudioSessionRef&, const AudioSessionRef&) = default;
};

// Checks (delete false) or removes (delete true) the transcripts of the listed captures. The owner is
// handed on only in its canonical UUID form: an owner id that is not a UUID never becomes part of a
// path, and is passed as none.
using TranscriptDeletion =
    std::function<Status(const std::vector<AudioSessionRef>& refs, const std::optional<std::string>& owner, bool remove)>;
// Removes the kept cloud-action results of a deleted session's recordings and actions.
using ActionResultPruning = std::function<Status(const std::filesystem::path& data_dir, const base::Uuid& owner,
                                                 const std::vector<base::Uuid>& recordings,
                                                 const std::vector<base::Uuid>& actions)>;

// The account signed in now, as its id text; none while nobody is signed in. The sessions of other
// accounts share the file on a shared device, and a batch may not change them.
using SignedInAccount = std::function<Result<std::optional<std::string>>()>;

// The account recorded as the first writer of a project's context; none for a project without a
// context file, with one written before writers were recorded, or for an identifier that names no
// file.
using ProjectWriter = std::function<Result<std::optional<std::string>>(std::string_view project_id)>;

struct SessionsServices {
  base::FileSystem* fs = &base::posix_file_system();
  std::function<Result<std::filesystem::path>()> data_dir;
  std::function<std::int64_t()> now_ms;
  // Events to every window. Sending cannot fail here; the emitter's errors are its own.
  std::function<void(std::string_view event, const boost::json::value& payload)> emit;
  TranscriptDeletion transcripts;
  ActionResultPruning prune_action_results;
  // Asked only when a batch touches a session that has an owner. Without it (tests of other
  // behaviour, tools) owners are not compared.
  SignedInAccount signed_in_account;
  // Asked for each project a batch brings a session into, and by the check of a project's owners.
  ProjectWriter project_owner;
  // The diagnostic log (standard error and the crash reporter's breadcrumbs).
  std::function<void(std::string_view message)> diagnostic;
};

// Wall clock, no events, and the neighbours' stand-ins below, over the given directory.
SessionsServices default_sessions_services(std::function<Result<std::filesystem::path>()> data_dir);

// The kept cloud-action results are the cloud actions' own files, and that code sits above this store:
// the program installs their pruning once at start-up, and the default services call whichever is
// installed when they prune. Until one is, pruning fails with kNoActionResultPruning, so that a deleted
// session stays queued for clean-up rather than leaving its results behind. The last one installed
// replaces the one before; an empty function removes it.
void install_action_result_pruning(ActionResultPruning pruning);
inline constexpr std::string_view kNoActionResultPruning = "Kept cloud-action results cannot be removed yet";

// The local transcripts are the Listen store's own files, and that code sits above this store too:
// the program installs their deletion once at start-up, and the default services call it with the
// data directory. Until one is installed the stand-in below answers. The last one installed replaces
// the one before; an empty function removes it.
using InstalledTranscriptDeletion =
    std::function<Status(const std::filesystem::path& data_dir, const std::vector<AudioSessionRef>& refs,
                         const std::optional<std::string>& owner, bool remove)>;
void install_transcript_deletion(InstalledTranscriptDeletion deletion);

// The project context files are the context code's, which this store does not reach: the program
// installs their reader once at start-up, and the default services call it with the data directory.
// Until one is installed no project has a recorded writer. The last one installed replaces the one
// before.
using InstalledProjectWriter =
    std::function<Result<std::optional<std::string>>(const std::filesystem::path& data_dir, std::string_view project_id)>;
void install_project_writer_reader(InstalledProjectWriter reader);

// Stand-in until the transcript store exists in this program: with no data of its own on disk there
// is nothing to delete, which succeeds; data present that only it could match is refused, so that a
// queued session waits rather than leaving data behind.
Status transcripts_without_store(const std::filesystem::path& data_dir, const std::vector<AudioSessionRef>& refs);

}  // namespace tolvek::store
