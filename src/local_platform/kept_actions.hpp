#pragma once
// The local backend's cloud actions kept across its restarts, as a platform keeps them: one file per
// action in the folder "actions" of the state folder (0700; files 0600, each written atomically),
// holding the account that started it, its snapshot and, while it runs, its start request, so that
// an action the backend stopped in the middle of is answered again after the restart. At most
// kKeptActionsLimit actions and kKeptBytesLimit bytes of them are kept: past either, the oldest
// settled ones go. A file that does not read is named on the console and left as it is; the others
// are served.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "base/result.hpp"
#include "local_platform/console.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

inline constexpr std::size_t kKeptActionsLimit = 1000;
inline constexpr std::size_t kKeptBytesLimit = 64 * 1024 * 1024;
// An action answered again after this many restarts in its middle is failed instead.
inline constexpr std::uint32_t kAnswerAgainLimit = 2;
inline constexpr const char* kActionsFolder = "actions";

// How many kept actions, and how many bytes of them, stay at most.
struct KeptActionLimits {
  std::size_t count = kKeptActionsLimit;
  std::size_t bytes = kKeptBytesLimit;
};

class KeptActions {
 public:
  using Limits = KeptActionLimits;
  // An action that was running when the backend stopped: its start request, to answer it again.
  struct Unfinished {
    std::string id;
    std::string owner;
    std::string request;
  };

  // Makes the folder private and reads every kept action into the platform. Those still running that
  // may be answered again are added to `unfinished`, to be answered by the caller; those that may not
  // (their start was not kept, or they were answered again too often) are settled failed with
  // "SERVICE_UNAVAILABLE". Fails when the folder cannot be made or listed.
  static Result<std::unique_ptr<KeptActions>> open(const std::filesystem::path& state_dir, test::FakePlatform& platform,
                                                   Console& console, std::vector<Unfinished>& unfinished,
                                                   Limits limits = {});

  // A start the platform stored as running, with its request.
  void started(const std::string& id, const std::string& request);
  // The action's snapshot changed on the platform (settled, cancelled).
  void changed(const std::string& id);

  std::filesystem::path folder() const { return folder_; }

 private:
  struct Entry {
    std::uint64_t order = 0;  // when it was started: the oldest go first
    std::size_t bytes = 0;
    bool running = false;
  };
  KeptActions(std::filesystem::path folder, test::FakePlatform& platform, Console& console, Limits limits)
      : folder_(std::move(folder)), platform_(platform), console_(console), limits_(limits) {}

  std::filesystem::path file_of(const std::string& id) const;
  // Writes the action's file from the platform's snapshot (with the request while it runs).
  void write_locked(const std::string& id, std::optional<std::string> request, std::uint32_t answered_again);
  // Drops the oldest settled actions while more than the limits are kept.
  void prune_locked();

  std::filesystem::path folder_;
  test::FakePlatform& platform_;
  Console& console_;
  Limits limits_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::uint64_t next_order_ = 1;
};

}  // namespace tolvek::local_platform
