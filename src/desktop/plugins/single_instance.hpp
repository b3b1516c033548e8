#pragma once
// One running instance per user: a lock file and a Unix socket in a private directory under
// $XDG_RUNTIME_DIR. A second start hands its arguments and working directory to the running one
// and exits; the running one accepts them only from a peer of its own user id.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek::desktop {

struct InstanceArgs {
  std::vector<std::string> args;  // argv of the second start, argv[0] included
  std::string cwd;
};

using InstanceHandler = std::function<void(InstanceArgs)>;

// The running instance's listener; stops (and removes its socket) when destroyed.
class InstanceServer;

struct InstanceRole {
  // Set in the first instance; empty when the arguments went to the running one.
  std::shared_ptr<InstanceServer> server;
  // Set when another instance runs but this start's arguments are more than it takes: the start
  // must end with this message rather than run beside it.
  std::string refused;
  bool primary() const { return server != nullptr; }
};

// The largest hand-over message (the arguments and the working directory, as JSON) a running
// instance takes.
inline constexpr std::size_t max_hand_over_bytes = 64 * 1024;

// The private directory: $XDG_RUNTIME_DIR/<identifier>, 0700 and owned by us.
Result<std::filesystem::path> instance_dir(std::string_view identifier);

// Takes the lock in `dir` (created 0700 when missing); the first instance then listens and calls
// `handler` (on the listener's thread) for each later start. A later start sends `mine` to it and
// waits for its acknowledgement (a message over max_hand_over_bytes is not sent: the role says why
// it was refused); when the running instance is leaving (it stopped handing over, or
// it closes without acknowledging), the later start waits for the lock and becomes the first itself.
Result<InstanceRole> acquire_single_instance(const std::filesystem::path& dir, const InstanceArgs& mine,
                                             InstanceHandler handler);

// The running instance is leaving: it stops listening and removes its socket, but keeps the lock
// until the server goes, so that a later start waits for it instead of running beside it.
void stop_handing_over(InstanceServer& server);

// The deep links among a start's arguments that have the one shape the program handles
// ("tolvek://auth/callback" with an optional query); everything else is dropped.
std::vector<std::string> forwardable_deep_links(const std::vector<std::string>& args);
bool is_expected_deep_link(std::string_view url);

// The desktop entry that makes the program the handler of tolvek:// links.
std::string deep_link_desktop_file_text(const std::filesystem::path& executable);
// Writes it as $XDG_DATA_HOME/applications/<identifier>.desktop and makes it the user's default
// handler of x-scheme-handler/tolvek in $XDG_CONFIG_HOME/mimeapps.list.
Status install_deep_link_handler(std::string_view identifier, const std::filesystem::path& executable);

}  // namespace tolvek::desktop
