#pragma once
// Credential-store work for asynchronous callers: the body runs on the App's blocking pool and the
// caller's task waits for it without holding a worker. A body that ends abnormally answers
// "Credential storage task failed"; bodies that must not interleave with other multi-entry sequences
// hold the store's credential lock ("Credential storage lock failed" when it is poisoned).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {

template <typename F>
auto run_credential_task(desktop::App& app, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto wrapped = [job = std::move(job)]() mutable -> boost::asio::awaitable<R> {
    try {
      co_return job();
    } catch (...) {
      co_return R(fail(std::string(kCredentialTaskFailed)));
    }
  };
  auto executor = app.blocking().executor();
  co_return co_await boost::asio::co_spawn(executor, std::move(wrapped), boost::asio::use_awaitable);
}

// The same under the credential lock, taken on the blocking thread around the whole body.
template <typename F>
auto run_locked_credential_task(desktop::App& app, const PlatformStore& store, F job)
    -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto locked = [lock = store.credential_lock, job = std::move(job)]() mutable -> R {
    auto guard = lock->lock();
    if (!guard) return R(fail(std::string(kCredentialLockFailed)));
    return job();
  };
  co_return co_await run_credential_task(app, std::move(locked));
}

// One entry, without the credential lock (the store's own lock serialises single operations).
boost::asio::awaitable<Result<std::optional<std::string>>> read_credential_task(desktop::App& app, std::string space,
                                                                                std::string name);
boost::asio::awaitable<Status> save_credential_task(desktop::App& app, std::string space, std::string name,
                                                    std::string value);
boost::asio::awaitable<Status> remove_credential_task(desktop::App& app, std::string space, std::string name);

}  // namespace tolvek::platform
