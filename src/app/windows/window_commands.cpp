#include "app/windows/window_commands.hpp"

#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/menu_bar.hpp"
#include "app/windows/window_presentation.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"

namespace tolvek::app {
namespace {

using desktop::CommandCall;
using desktop::RunKind;

void answer(CommandCall& call, const Status& outcome) {
  if (outcome) call.reply.succeed(nullptr);
  else call.reply.fail(outcome.error());
}

template <typename T>
void answer(CommandCall& call, const Result<T>& outcome) {
  if (outcome) call.reply.succeed(*outcome);
  else call.reply.fail(outcome.error());
}

// Commands that act on the calling window.
template <typename Body>
desktop::CommandBody on_window(Body body) {
  return [body](CommandCall& call) {
    auto window = desktop::window_arg(call, call.name);
    if (!window) return call.reply.fail(window.error());
    answer(call, body(*call.app, *window));
  };
}

template <typename Body>
desktop::CommandBody on_app(Body body) {
  return [body](CommandCall& call) { answer(call, body(*call.app)); };
}

// Asynchronous commands whose body blocks (window creation waits for the main loop, the pin toggle
// writes settings.json): the body runs as one task on the blocking pool, which answers.
template <typename Body>
desktop::CommandBody blocking_on_app(Body body) {
  return [body](CommandCall& call) {
    desktop::answer_from_blocking_task(call, [body, app = call.app] { return body(*app); });
  };
}

}  // namespace

std::vector<desktop::CommandEntry> window_commands() {
  using Window = std::shared_ptr<desktop::Window>;
  return {
      {"open_settings_window", RunKind::async,
       blocking_on_app([](desktop::App& app) { return request_settings_window(app, false); })},
      {"open_account_settings_window", RunKind::async,
       blocking_on_app([](desktop::App& app) { return request_settings_window(app, true); })},
      {"open_about_window", RunKind::async,
       blocking_on_app([](desktop::App& app) { return show_about_window(app); })},
      {"present_workspace_window", RunKind::sync,
       on_window([](desktop::App& app, const Window& w) { return present_workspace_webview_window(app, *w); })},
      {"reveal_workspace_window", RunKind::sync,
       on_window([](desktop::App& app, const Window& w) { return reveal_workspace_webview_window(app, *w); })},
      {"present_auxiliary_window", RunKind::sync,
       on_window([](desktop::App& app, const Window& w) { return present_auxiliary_webview_window(app, w); })},
      {"reveal_auxiliary_window", RunKind::sync,
       on_window([](desktop::App&, const Window& w) { return reveal_auxiliary_webview_window(w); })},
      {"toggle_workspace_window", RunKind::sync,
       on_app([](desktop::App& app) { return toggle_main_window_visibility(app); })},
      {"toggle_workspace_pin", RunKind::async,
       blocking_on_app([](desktop::App& app) { return toggle_workspace_pin(app); })},
      {"set_workspace_menu_authenticated", RunKind::sync,
       [](CommandCall& call) {
         auto window = desktop::window_arg(call, call.name);
         if (!window) return call.reply.fail(window.error());
         auto authenticated = desktop::json_arg<bool>(call, call.name, "authenticated");
         if (!authenticated) return call.reply.fail(authenticated.error());
         answer(call, rebuild_menu_bar_menu(*call.app, (*window)->label(), *authenticated));
       }},
  };
}

}  // namespace tolvek::app
