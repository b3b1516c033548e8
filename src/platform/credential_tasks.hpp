#pragma once
// Credential-store work for asynchronous callers: the body runs on the App's blocking pool and the
// caller's task waits for it without holding a worker. A body that ends abnormally answers
// "Credential storage task failed"; bodies that must not interleave with other multi-entry sequences
// hold the store's credential lock ("Credential storage lock failed" when it is poisoned).

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/store.hpp"
#include "records/platform_config.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {

// The credential store namespace of the configured platform for this application.
std::string credential_space_of(const desktop::App& app, const records::PlatformConfig& config);

template <typename F>
auto run_credential_task(desktop::App& app, F job) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  // A body that has started runs to its end even when the caller's task is cancelled meanwhile.
  // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
  auto handed_over = runtime::spawn_blocking_on(app.blocking().executor(), std::move(job));
  auto outcome = co_await std::move(handed_over);
  if (!outcome) co_return R(fail(std::string(kCredentialTaskFailed)));
  co_return std::move(*outcome);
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
