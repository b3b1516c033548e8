#pragma once
// The platform fixture with the account's sign-out as the page's logout runs it.

#include "platform/sign_out.hpp"
#include "platform_fixture.hpp"

namespace tolvek::platform::test {

class LogoutTest : public PlatformTest {
 protected:
  Status logout() {
    auto body = [](desktop::App& app, std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      auto done = co_await account_logout(app, store);
      CO_TRY(std::move(done));
      co_return true;
    };
    auto done = run(body(app_, store_));
    if (!done) return fail(done.error());
    return {};
  }
};

}  // namespace tolvek::platform::test
