/*
 * Gives provider commands a call object that can make several platform requests with one context.
 * begin takes the session lock for reading, builds the context under it and moves both into the
 * object, whose destruction releases the lock.
 */
#include "platform/provider_access.hpp"

#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {
namespace {

class ProviderCall final : public providers::PlatformCall {
 public:
  ProviderCall(std::shared_ptr<PlatformStore> store, runtime::SemaphoreGuard shared, PlatformRequestContext context)
      : store_(std::move(store)), shared_(std::move(shared)), context_(std::move(context)) {}

  boost::asio::awaitable<Result<boost::json::value>> request(std::string method, std::string path,
                                                             std::optional<boost::json::value> body) override {
    PlatformRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    // The context is passed by reference, so the call object must outlive every request still
    // running on it.
    co_return co_await platform_request(context_, std::move(request));
  }

 private:
  std::shared_ptr<PlatformStore> store_;  // keeps the lock's owner alive; declared before the guard
  runtime::SemaphoreGuard shared_;
  PlatformRequestContext context_;
};

class ProviderPlatformAccess final : public providers::PlatformAccess {
 public:
  boost::asio::awaitable<Result<std::unique_ptr<providers::PlatformCall>>> begin(desktop::App& app) override {
    auto store = app.managed<PlatformStore>();
    if (!store) co_return fail(std::string(kPlatformNotConfigured));
    // Taken before the context is built, so that the account whose token is loaded cannot be
    // exchanged between the two steps by a holder of the write side. If building fails, the guard
    // is released on return.
    runtime::SemaphoreGuard shared = co_await store->session_lock.read();
    auto built = co_await platform_api_url(app, *store);
    PlatformRequestContext context = CO_TRY(std::move(built));
    co_return std::unique_ptr<providers::PlatformCall>(
        std::make_unique<ProviderCall>(std::move(store), std::move(shared), std::move(context)));
  }
};

}  // namespace

std::shared_ptr<providers::PlatformAccess> make_provider_platform_access() {
  return std::make_shared<ProviderPlatformAccess>();
}

}  // namespace tolvek::platform
