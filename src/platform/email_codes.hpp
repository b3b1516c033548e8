#pragma once
// Sign-in with a one-time code sent by e-mail: asking for the code, and exchanging it for a session.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "desktop/dispatch.hpp"
#include "records/platform_auth.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kOtpPath = "auth/v1/otp";
inline constexpr std::string_view kVerifyPath = "auth/v1/verify";

// The ten languages the code's e-mail can be written in.
bool is_email_language(std::string_view code);

boost::asio::awaitable<Status> account_send_otp(desktop::App& app, std::shared_ptr<PlatformStore> store,
                                                std::string email, std::optional<std::string> locale);
boost::asio::awaitable<Result<records::AccountUser>> account_verify_otp(desktop::App& app,
                                                                        std::shared_ptr<PlatformStore> store,
                                                                        std::string email, std::string code);

std::vector<desktop::CommandEntry> email_code_commands();

}  // namespace tolvek::platform
