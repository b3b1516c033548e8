#pragma once
// Browser sign-in: the commands that start, watch and cancel it, and the completion task that
// waits for the browser to come back, exchanges the code and stores the session.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"
#include "platform/browser_callback.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::chrono::seconds kBrowserWait{300};
inline constexpr std::string_view kAuthorizePath = "auth/v1/authorize";
inline constexpr std::string_view kPkceTokenPath = "auth/v1/token?grant_type=pkce";

// Hands the provider's page to the desktop's default browser (through GIO, never a shell).
using BrowserOpener = std::function<Status(const std::string& url)>;
// Opens the page in the desktop's default browser (or the test's fake one). Blocks: callers run it
// on the blocking pool.
Status open_in_browser(const std::string& url);
#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// Test builds put a fake browser in place; an empty one restores the desktop's.
void set_browser_opener_for_testing(BrowserOpener opener);
#endif

boost::asio::awaitable<Status> account_sign_in(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                               std::string provider);
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> account_login_status(desktop::App& app,
                                                                                  std::shared_ptr<PlatformStore> store);
boost::asio::awaitable<Status> account_cancel_login(desktop::App& app, std::shared_ptr<PlatformStore> store);

// The pending attempt's "expires_at"; a stale attempt is removed and a leftover task stopped.
boost::asio::awaitable<Result<std::optional<std::uint64_t>>> login_attempt_pending(desktop::App& app,
                                                                                   PlatformStore& store,
                                                                                   const std::string& space);
boost::asio::awaitable<void> cancel_login_task(PlatformStore& store);
boost::asio::awaitable<void> start_login_task(desktop::App& app, PlatformStore& store, BrowserCallbackServer server);
boost::asio::awaitable<void> complete_browser_sign_in(desktop::App& app, BrowserCallbackServer server);

std::vector<desktop::CommandEntry> sign_in_commands();

}  // namespace tolvek::platform
