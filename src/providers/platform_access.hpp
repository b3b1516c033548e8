#pragma once
// What the provider commands need of the maker's platform: one prepared call context that holds the
// platform store's lock for as long as it lives, and requests sent through it. The platform client
// registers its implementation as a managed object of the App; without one, every platform step
// answers "PLATFORM_NOT_CONFIGURED".

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::providers {

// The platform path of the account's AI provider preferences (read and saved by the debug commands).
inline constexpr std::string_view kAiPreferencesPath = "me/debug-ai-preferences";

class PlatformCall {
 public:
  virtual ~PlatformCall() = default;
  // Sends `method` ("GET" or "POST") to `path` below the platform API base; the decoded JSON answer
  // (any value, null included) or the platform client's error code.
  virtual boost::asio::awaitable<Result<boost::json::value>> request(std::string method, std::string path,
                                                                     std::optional<boost::json::value> body) = 0;
};

class PlatformAccess {
 public:
  virtual ~PlatformAccess() = default;
  // Takes the platform store's lock (released when the call goes) and prepares the call context;
  // fails with the platform client's code ("PLATFORM_NOT_CONFIGURED", "INVALID_PLATFORM_PATH", ...).
  virtual boost::asio::awaitable<Result<std::unique_ptr<PlatformCall>>> begin(desktop::App& app) = 0;
};

}  // namespace tolvek::providers
