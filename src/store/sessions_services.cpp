/*
 * Supplies the default services of a sessions store, for use where no transcript or action-result
 * store is connected. Cleanup succeeds only when there is nothing on disk to clean: existing data
 * makes it fail rather than being deleted or passed over.
 */
#include "store/sessions_services.hpp"

#include <chrono>

#include "diagnostics/log.hpp"

namespace tolvek::store {

Status transcripts_without_store(const std::filesystem::path& data_dir, const std::vector<AudioSessionRef>& refs) {
  if (refs.empty()) return {};
  auto found = base::posix_file_system().stat(data_dir / "transcripts", false);
  if (!found) return fail("Could not save or read the local transcript: " + found.error().message);
  if (!found->has_value()) return {};
  return fail("Transcript storage is busy; try deleting again");
}

// An owner folder that exists and one that cannot be examined give the same error text, so callers
// cannot tell them apart.
Status action_results_without_store(const std::filesystem::path& data_dir, const base::Uuid& owner) {
  auto found = base::posix_file_system().stat(data_dir / "cloud-actions" / base::to_string(owner), false);
  if (!found) return fail("ACTION_STORAGE_UNAVAILABLE");
  if (!found->has_value()) return {};
  return fail("ACTION_STORAGE_UNAVAILABLE");
}

SessionsServices default_sessions_services(std::function<Result<std::filesystem::path>()> data_dir) {
  SessionsServices s;
  // Copied, not moved, because the transcripts lambda below captures the same function.
  s.data_dir = data_dir;
  s.now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  s.emit = [](std::string_view, const boost::json::value&) {};
  s.transcripts = [data_dir](const std::vector<AudioSessionRef>& refs, const std::optional<std::string>&, bool) {
    // Checked before the folder lookup, so an empty request succeeds even when the data folder is
    // unavailable.
    if (refs.empty()) return Status{};
    auto dir = data_dir();
    if (!dir) return Status(fail(dir.error()));
    return transcripts_without_store(*dir, refs);
  };
  // Both identifier lists are ignored: an existing owner folder fails the call whatever they hold.
  s.prune_action_results = [](const std::filesystem::path& dir, const base::Uuid& owner,
                              const std::vector<base::Uuid>&, const std::vector<base::Uuid>&) {
    return action_results_without_store(dir, owner);
  };
  s.diagnostic = [](std::string_view message) { TOLVEK_LOG_DIAGNOSTIC("{}", message); };
  return s;
}

}  // namespace tolvek::store
