#include "app/account_services.hpp"

#include "autopilot/store/autopilot_store.hpp"
#include "cloud_actions/cloud_actions.hpp"
#include "platform/sign_out.hpp"

namespace tolvek::app {

void install_sign_out_hooks() {
  platform::SignOutHooks hooks;
  hooks.cancel_capture_analysis = [](desktop::App& app) -> boost::asio::awaitable<Status> {
    if (auto store = app.store<autopilot::AutopilotStore>()) autopilot::cancel_capture_analysis(*store);
    co_return Status{};
  };
  hooks.cancel_all_cloud_actions = [](desktop::App& app) -> boost::asio::awaitable<Status> {
    auto store = app.store<cloud_actions::CloudActionStore>();
    if (!store) co_return Status{};  // before set-up registered it nothing can be running
    co_return cloud_actions::cancel_all_cloud_actions(*store);
  };
  platform::set_sign_out_hooks(std::move(hooks));
}

}  // namespace tolvek::app
