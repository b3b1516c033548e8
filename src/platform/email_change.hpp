#pragma once
// Changing the account's e-mail address: asking the authentication service for the change,
// confirming it with the code the user received (adopting the new session the service may answer
// with), and choosing the language of the platform's e-mails to the account.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/dispatch.hpp"
#include "records/platform_auth.hpp"
#include "platform/store.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

inline constexpr std::string_view kEmailLocalePath = "me/email-locale";

// Exactly six ASCII digits.
bool is_six_digit_code(std::string_view code);

boost::asio::awaitable<Result<records::IdentityStatus>> account_change_email(desktop::App& app,
                                                                             std::shared_ptr<PlatformStore> store,
                                                                             base::Uuid owner, std::string email);
// Emits "account-profile-changed" once the change is confirmed.
boost::asio::awaitable<Result<records::IdentityStatus>> account_confirm_email(desktop::App& app,
                                                                              std::shared_ptr<PlatformStore> store,
                                                                              base::Uuid owner, std::string email,
                                                                              std::string code);
// The platform's answer, unchanged.
boost::asio::awaitable<Result<boost::json::value>> account_update_email_locale(desktop::App& app,
                                                                               std::shared_ptr<PlatformStore> store,
                                                                               base::Uuid owner, std::string locale);

std::vector<desktop::CommandEntry> email_change_commands();

}  // namespace tolvek::platform
