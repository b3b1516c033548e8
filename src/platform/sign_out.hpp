#pragma once
// Sign-out: stops the account's running work, revokes the session at the authentication service,
// forgets it here (memory, credential store, caches) and tells the windows; and the start-up retry
// of a sign-out whose credential removal did not finish.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"
#include "records/platform_config.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kLogoutOperation = "account_logout";
inline constexpr std::string_view kAccountCacheFile = "account-cache.json";

// How sign-out stops the work other subsystems do for the account. Start-up fills them in for the
// subsystems that exist; an empty hook stops nothing. A hook's error is reported under its step.
struct SignOutHooks {
  // Stops Listen and confirms its end (bounded by the hook); an error when its status could not
  // be published ("voice").
  std::function<boost::asio::awaitable<Status>(desktop::App&)> stop_listen_on_account_change;
  std::function<boost::asio::awaitable<Status>(desktop::App&)> cancel_capture_analysis;  // "analysis"
  std::function<boost::asio::awaitable<Status>(desktop::App&)> cancel_all_cloud_actions;  // "cloud_actions"
};
void set_sign_out_hooks(SignOutHooks hooks);
// The hooks in place; the account deletion stops the same work.
SignOutHooks sign_out_hooks();

void report_sign_out_step_failure(std::string_view step);

boost::asio::awaitable<Status> account_logout(desktop::App& app, std::shared_ptr<PlatformStore> store);

// Finishes a sign-out recorded by a marker found at start-up (runs detached; reports its own failure).
boost::asio::awaitable<void> finish_previous_sign_out(desktop::App& app, records::PlatformConfig config);

std::vector<desktop::CommandEntry> sign_out_commands();

}  // namespace tolvek::platform
