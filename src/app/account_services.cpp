#include "app/account_services.hpp"

#include "autopilot/store/autopilot_store.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "context/context.hpp"
#include "desktop/owned_ids.hpp"
#include "platform/platform.hpp"
#include "platform/sign_out.hpp"
#include "store/store_errors.hpp"
#include "voice/session/voice_commands.hpp"

#include <mutex>

namespace tolvek::app {
namespace {

constexpr std::chrono::milliseconds kLeftAnswersCancelWait{4000};

}  // namespace

void install_sign_out_hooks() {
  platform::SignOutHooks hooks;
  hooks.stop_listen_on_account_change = voice::stop_listen_for_sign_out;
  hooks.cancel_capture_analysis = [](desktop::App& app) -> boost::asio::awaitable<Status> {
    if (auto store = app.managed<autopilot::AutopilotStore>()) autopilot::cancel_capture_analysis(*store);
    co_return Status{};
  };
  hooks.cancel_all_cloud_actions = [](desktop::App& app) -> boost::asio::awaitable<Status> {
    auto store = app.managed<cloud_actions::CloudActionStore>();
    if (!store) co_return Status{};  // before set-up registered it nothing can be running
    Status cancelled = cloud_actions::cancel_all_cloud_actions(*store);
    // Listen answers that its stop left running (and the runs the signals above reach) are cancelled
    // on the platform while this account may still ask it to.
    auto following = cloud_actions::cancel_left_voice_answers(app, kLeftAnswersCancelWait);
    co_await std::move(following);
    co_return cancelled;
  };
  platform::set_sign_out_hooks(std::move(hooks));
}

store::SignedInAccount signed_in_account_reader(desktop::App& app) {
  struct LastRead {
    std::mutex mutex;
    std::optional<std::optional<std::string>> account;
  };
  auto last = std::make_shared<LastRead>();
  return [&app, last]() -> Result<std::optional<std::string>> {
    auto platform = app.managed<platform::PlatformStore>();
    // Before set-up made the platform client nobody can be signed in.
    if (!platform) return std::optional<std::string>();
    std::lock_guard lock(last->mutex);
    if (auto session = platform->cached_session.try_lock()) {
      last->account = **session ? std::optional<std::string>((**session)->user_id) : std::optional<std::string>();
    }
    if (!last->account) return fail(std::string(store::kAccountBusy));
    return *last->account;
  };
}

void install_project_access_check(desktop::App& app) {
  auto guard = std::make_shared<desktop::OwnedIdGuard>();
  guard->check = [&app](const std::vector<desktop::OwnedId>& ids) -> Status {
    auto sessions = app.managed<store::SessionsStore>();
    // Before set-up registered the store no session is known, so nothing has an owner yet.
    if (!sessions) return {};
    for (const auto& owned : ids) {
      if (owned.kind == desktop::OwnedKind::project) TRY(store::check_context_owners(*sessions, owned.id));
      else TRY(store::check_session_owner(*sessions, owned.id));
    }
    return {};
  };
  guard->signed_in_account = [&app]() -> Result<std::optional<std::string>> {
    auto sessions = app.managed<store::SessionsStore>();
    if (!sessions || !sessions->services().signed_in_account) return std::optional<std::string>();
    return sessions->services().signed_in_account();
  };
  app.manage(std::move(guard));
  // The sessions store reads which account wrote a project's context first from the context file.
  store::install_project_writer_reader([](const std::filesystem::path& data_dir, std::string_view project_id) {
    return context::project_context_writer(context::ContextRoot{&base::posix_file_system(), data_dir}, project_id);
  });
  context::install_project_use_check([&app](std::string_view project_id) -> Result<bool> {
    auto sessions = app.managed<store::SessionsStore>();
    if (!sessions) return false;
    return store::context_in_use(*sessions, project_id);
  });
}

}  // namespace tolvek::app
