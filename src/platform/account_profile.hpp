#pragma once
// Who is signed in: the account as the platform describes it (with the session's sign-in
// provider), its cached copy for a quick first paint, the session's account id and the owner of
// the local history.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// The account from "me" with "login_provider" set; saves the cache and starts the installation report.
boost::asio::awaitable<Result<boost::json::value>> refresh_account_profile(desktop::App& app,
                                                                           std::shared_ptr<PlatformStore> store);
std::optional<std::filesystem::path> account_cache_path(const desktop::App& app);
void save_account_cache(const desktop::App& app, const boost::json::value& account);
void remove_account_cache(const desktop::App& app);
// The cached account when it belongs to the local history owner, else null.
boost::asio::awaitable<Result<boost::json::value>> account_cached(desktop::App& app, std::shared_ptr<PlatformStore> store);

std::vector<desktop::CommandEntry> account_profile_commands();

}  // namespace tolvek::platform
