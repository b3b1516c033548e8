#pragma once
// Installing the downloaded update and restarting into it: the check is refreshed, the package made
// sure of, read once and verified (signature and signed version), then those very bytes are
// unpacked over the installed tree and the program starts again from the new tree.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_updates/pending_update.hpp"
#include "app_updates/update_records.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::app_updates {

inline constexpr std::string_view kNotDownloaded = "the pending update has not been downloaded";
// The message of the report sent when an archive's version is refused.
inline constexpr std::string_view kUpdateVersionRejected = "UPDATE_VERSION_REJECTED";

// Whether the installation may go on after the check's outcome: after a failed check only when the
// server cannot be reached and a downloaded update waits.
Status install_update_without_check(const Expected<UpdateCheckResult, UpdaterError>& check, PendingUpdate& store);

// Reads the cached package once and checks its signature and its signed version (release and
// running versions); answers the bytes that passed. Blocking.
Result<std::string> verify_update_for_install(const std::filesystem::path& path, std::string_view signature,
                                              std::string_view release_version, std::string_view running_version,
                                              std::string_view public_key);

// The command's run; the caller holds `operation_lock`. On success the restart has been asked for.
boost::asio::awaitable<Status> restart_to_update(desktop::App& app, PendingUpdate& store);

// The restart used when no other is installed: a shell started apart waits until this process has
// ended and then starts `program` with this process's arguments; this process leaves its loop.
void restart_program_from_tree(desktop::App& app, const std::filesystem::path& program);

}  // namespace tolvek::app_updates
