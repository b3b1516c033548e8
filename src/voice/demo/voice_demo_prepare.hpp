#pragma once
// Asking the platform about the Listen demo: whether the account may start one ("listen-demo"), and
// preparing its scenarios against a project's answer context ("listen-demo/prepare"), with every
// recording checked before the scenarios are kept in the DemoStore. While the platform answers
// "DEMO_PREPARING" the request is sent again a second later. A newer preparation, or a cancel (also
// during that wait), ends one in flight with "ACTION_CANCELLED"; only the latest may store its
// scenarios.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "records/account_records.hpp"
#include "runtime/watch.hpp"
#include "voice/demo/voice_demo_store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::voice {

inline constexpr std::string_view kDemoCatalogPath = "listen-demo";
inline constexpr std::string_view kDemoPreparePath = "listen-demo/prepare";
inline constexpr std::string_view kDemoContextFailed = "Could not prepare the answer context";
inline constexpr std::chrono::seconds kDemoPreparingRetry{1};

// The platform's answer to GET "listen-demo" as it came (the page reads "can_start"), under read
// access to the platform store; "ACCOUNT_CHANGED" when `owner` is not the signed-in account.
boost::asio::awaitable<Result<boost::json::value>> read_demo_catalog(desktop::App& app, base::Uuid owner);

// The scenarios the platform prepares for the project's answer context, none when `cancel` changed
// (or its sender went away) first; the error text of the account check, the context or the request.
boost::asio::awaitable<Result<std::optional<std::vector<records::Scenario>>>> prepare_demo_answer_context(
    desktop::App& app, std::shared_ptr<DemoStore> store, base::Uuid owner, base::Uuid preparation_id,
    std::string project_id, runtime::WatchReceiver<bool> cancel);

// Checks every recording; the first that fails gives its error.
Status check_demo_recordings(const std::vector<records::Scenario>& scenarios);

// The whole preparation: replaces what the store holds, asks the platform, checks the recordings and
// stores the scenarios while this preparation is still the store's.
boost::asio::awaitable<Result<records::PreparedDemo>> prepare_listen_demo(desktop::App& app,
                                                                          std::shared_ptr<DemoStore> store,
                                                                          base::Uuid owner, std::string project_id);

}  // namespace tolvek::voice
