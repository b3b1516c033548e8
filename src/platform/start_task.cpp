/*
 * Sends one account request in the background and parks its task handle in the store's slot, from
 * which it is later taken out or detached. The request coroutine looks the store up through the
 * app itself, so spawning it and keeping its handle do not depend on each other.
 */
#include "platform/start_task.hpp"

#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {

boost::asio::awaitable<Result<boost::json::value>> run_platform_start_task(desktop::App& app) {
  auto store = app.managed<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  // Held until the coroutine ends, so an account change, which takes this lock exclusively, waits
  // for the answer.
  auto shared = co_await store->session_lock.read();
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  PlatformRequest request;
  request.path = "me";
  co_return co_await platform_request(context, std::move(request));
}

void start_platform_initialization(desktop::App& app) {
  StartTask task = app.workers().spawn_owned(run_platform_start_task(app));
  auto store = app.managed<PlatformStore>();
  if (!store) return;
  store->start_task.with_locked_ignoring_poison([&task](std::optional<StartTask>& slot) { slot = std::move(task); });
}

std::optional<StartTask> take_platform_start_task(PlatformStore& store) {
  // The exchange empties the slot under its lock; moving out of the optional alone would leave it
  // engaged with a moved-from task.
  return store.start_task.with_locked_ignoring_poison(
      [](std::optional<StartTask>& slot) { return std::exchange(slot, std::nullopt); });
}

void discard_platform_start_task(PlatformStore& store) {
  auto task = take_platform_start_task(store);
  if (task) task->detach();
}

}  // namespace tolvek::platform
