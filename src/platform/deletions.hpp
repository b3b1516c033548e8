#pragma once
// Account deletion: the e-mailed code, the confirmation that records a receipt, asks the platform to
// delete the account and signs this device out of it, the status of the deletion asked with the
// receipt alone (which also removes the account's local data once the platform has finished), and
// the dismissal of a finished deletion. A start-time step finishes a local clean-up that an earlier
// run began but did not finish.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/dispatch.hpp"
#include "http/client.hpp"
#include "records/account_records.hpp"
#include "records/platform_config.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kDeletionsPath = "me/deletions";
inline constexpr std::string_view kDeletionStatusPath = "functions/v1/platform/v1/me/deletions/";
inline constexpr std::chrono::seconds kDeletionStatusTimeout{10};
// How long a request the platform never confirmed keeps the deletion screen open.
inline constexpr std::uint64_t kUnconfirmedDeletionSeconds = 180;

boost::asio::awaitable<Status> account_deletion_code(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                     base::Uuid owner);
boost::asio::awaitable<Status> confirm_account_deletion(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                        base::Uuid owner, std::string code);
// Null when no deletion is pending.
boost::asio::awaitable<Result<std::optional<records::DeletionStatus>>> account_deletion_status(
    desktop::App& app, std::shared_ptr<PlatformStore> store);
boost::asio::awaitable<Status> account_dismiss_deletion(desktop::App& app, std::shared_ptr<PlatformStore> store);

// Writes the receipt into the "account-deletion" entry (read back and compared).
boost::asio::awaitable<Status> mark_account_deletion(desktop::App& app, const records::PlatformConfig& config,
                                                     const records::Receipt& receipt);
// The status request of the receipt, unsent: no bearer token, the secret in the body only.
Result<http::Request> deletion_status_request(const records::PlatformConfig& config, std::string_view app_version,
                                              const records::Receipt& receipt);
// "DELETION_NOT_FOUND" (404), "DELETION_UNAVAILABLE" (any other failure status),
// "NETWORK_UNAVAILABLE", the body reader's codes or "INVALID_PLATFORM_RESPONSE".
boost::asio::awaitable<Result<records::DeletionStatus>> fetch_deletion_status(http::Client client,
                                                                              const records::PlatformConfig& config,
                                                                              const std::string& app_version,
                                                                              const records::Receipt& receipt);

// At start-up: an accepted receipt whose local clean-up had begun (its tombstone exists) but was
// never recorded as done is cleaned up again and recorded. Failures are logged; the status check
// retries them.
boost::asio::awaitable<void> finish_interrupted_local_cleanup(desktop::App& app);

std::vector<desktop::CommandEntry> deletion_commands();

}  // namespace tolvek::platform
