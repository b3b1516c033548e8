/*
 * Supplies the default services for the sessions store, with process-wide slots through which
 * other parts install their transcript deletion, action result pruning and project writer lookup.
 * The default functions read their slot when called, not when built, so an installation also
 * reaches services created before it. An empty slot is handled differently by each of the three.
 */
#include "store/sessions/sessions_services.hpp"

#include <chrono>

#include "base/installed_slot.hpp"
#include "diagnostics/log.hpp"
#include "store/store_errors.hpp"

namespace tolvek::store {
namespace {

base::InstalledSlot<ActionResultPruning> installed_pruning;
base::InstalledSlot<InstalledTranscriptDeletion> installed_deletion;
base::InstalledSlot<InstalledProjectWriter> installed_writer;

ActionResultPruning current_pruning() { return installed_pruning.get(); }

InstalledTranscriptDeletion current_deletion() { return installed_deletion.get(); }

}  // namespace

void install_action_result_pruning(ActionResultPruning pruning) { installed_pruning.install(std::move(pruning)); }

void install_transcript_deletion(InstalledTranscriptDeletion deletion) { installed_deletion.install(std::move(deletion)); }

void install_project_writer_reader(InstalledProjectWriter reader) { installed_writer.install(std::move(reader)); }

// Succeeds when there is nothing to delete: no refs, or no transcripts folder. If the folder
// exists, the busy error keeps the caller from taking the transcripts as handled.
Status transcripts_without_store(const std::filesystem::path& data_dir, const std::vector<AudioSessionRef>& refs) {
  if (refs.empty()) return {};
  auto found = base::posix_file_system().stat(data_dir / "transcripts", false);
  if (!found) return fail(std::string(kTranscriptStorageFailed) + found.error().message);
  if (!found->has_value()) return {};
  return fail(std::string(kTranscriptStorageBusy));
}

// The directory getter is copied into the functions that need it and asked again on each use, so
// its failure shows up in that call.
SessionsServices default_sessions_services(std::function<Result<std::filesystem::path>()> data_dir) {
  SessionsServices s;
  s.data_dir = data_dir;
  s.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  s.emit = [](std::string_view, const boost::json::value&) {};
  s.transcripts = [data_dir](const std::vector<AudioSessionRef>& refs, const std::optional<std::string>& owner,
                             bool remove) {
    if (refs.empty()) return Status{};
    auto dir = data_dir();
    if (!dir) return Status(fail(dir.error()));
    if (const InstalledTranscriptDeletion deletion = current_deletion()) return deletion(*dir, refs, owner, remove);
    return transcripts_without_store(*dir, refs);
  };
  s.prune_action_results = [](const std::filesystem::path& dir, const base::Uuid& owner,
                              const std::vector<base::Uuid>& sessions, const std::vector<base::Uuid>& actions) {
    const ActionResultPruning pruning = current_pruning();
    // Pruning has no fallback: without an installed function the call fails, so results are not
    // taken as pruned.
    if (!pruning) return Status(fail(std::string(kNoActionResultPruning)));
    return pruning(dir, owner, sessions, actions);
  };
  s.project_owner = [data_dir](std::string_view project_id) -> Result<std::optional<std::string>> {
    const InstalledProjectWriter reader = installed_writer.get();
    // With no reader installed the project counts as having no recorded writer, and OwnerCheck
    // then has no owner to compare.
    if (!reader) return std::optional<std::string>();
    auto dir = TRY(data_dir());
    return reader(dir, project_id);
  };
  s.diagnostic = [](std::string_view message) { TOLVEK_LOG_DIAGNOSTIC("{}", message); };
  return s;
}

}  // namespace tolvek::store
