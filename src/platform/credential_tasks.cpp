/*
 * Wraps single credential-store operations as coroutines. Each one packs its arguments into a job,
 * hands it to run_credential_task and passes the job's own result on, so a store error arrives
 * unchanged and only a job that ended abnormally gets the task error. None takes the credential
 * lock, so a sequence of these calls can interleave with other work.
 */
#include "platform/credential_tasks.hpp"

#include "os/credentials/credential_store.hpp"
#include "platform/credentials.hpp"

namespace tolvek::platform {

std::string credential_space_of(const desktop::App& app, const records::PlatformConfig& config) {
  return platform_credential_namespace(config.supabase_url, app.context().config.identifier);
}

boost::asio::awaitable<Result<std::optional<std::string>>> read_credential_task(desktop::App& app, std::string space,
                                                                                std::string name) {
  // The job owns its strings: once started it runs to its end even if the waiting task is
  // cancelled, so it must not refer to this coroutine's parameters.
  auto read = [space = std::move(space), name = std::move(name)] { return os::credential_store_read(space, name); };
  co_return co_await run_credential_task(app, std::move(read));
}

boost::asio::awaitable<Status> save_credential_task(desktop::App& app, std::string space, std::string name,
                                                    std::string value) {
  auto save = [space = std::move(space), name = std::move(name), value = std::move(value)] {
    return os::credential_store_save(space, name, value);
  };
  co_return co_await run_credential_task(app, std::move(save));
}

boost::asio::awaitable<Status> remove_credential_task(desktop::App& app, std::string space, std::string name) {
  auto remove = [space = std::move(space), name = std::move(name)] { return os::credential_store_remove(space, name); };
  co_return co_await run_credential_task(app, std::move(remove));
}

}  // namespace tolvek::platform
