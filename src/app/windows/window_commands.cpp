/*
 * Builds the table that ties command names to the window functions. Three shapes cover the
 * entries: bodies that need the calling window, bodies that may block and so run on the blocking
 * pool, and short ones declared directly on the app. The lambdas only forward; checks such as
 * which window may call are left to the functions behind them.
 */
#include "app/windows/window_commands.hpp"

#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/calling_window_command.hpp"
#include "app/windows/menu_bar.hpp"
#include "app/windows/window_command_args.hpp"
#include "app/windows/window_presentation.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"

namespace tolvek::app {
namespace {

using desktop::CommandCall;
using desktop::NoAnswer;
using desktop::NoArgs;
using desktop::RunKind;
using desktop::answer_outcome;
using Window = std::shared_ptr<desktop::Window>;

// Commands that act on the calling window and take nothing else.
template <class Answer, typename Body>
desktop::CommandEntry on_window(std::string_view name, Body body) {
  // The body is copied into the handler, because the entry outlives this call. The handler is
  // declared sync, so a body passed here should not wait for the main loop or for a file.
  return declare_on_calling_window<NoArgs, Answer>(
      name, RunKind::sync, [body](CommandCall& call, const Window& window, NoArgs) {
        // The body's outcome, value or error, becomes the command's reply.
        answer_outcome(call.reply, body(*call.app, window));
      });
}

// Asynchronous commands whose body blocks (window creation waits for the main loop, the pin toggle
// writes settings.json): the body runs as one task on the blocking pool, which answers.
template <class Answer, typename Body>
desktop::CommandEntry blocking_on_app(std::string_view name, Body body) {
  return desktop::declare<NoArgs, Answer>(name, RunKind::async, [body](CommandCall& call, NoArgs) {
    // The task takes its own copy of the body and of the app pointer, as it may still run after
    // this handler has returned and `call` is only a reference here.
    desktop::answer_from_blocking_task(call, [body, app = call.app] { return body(*app); });
  });
}

}  // namespace

std::vector<desktop::CommandEntry> window_commands() {
  return {
      blocking_on_app<NoAnswer>("open_settings_window",
                                [](desktop::App& app) { return request_settings_window(app, false); }),
      blocking_on_app<NoAnswer>("open_account_settings_window",
                                [](desktop::App& app) { return request_settings_window(app, true); }),
      blocking_on_app<NoAnswer>("open_about_window", [](desktop::App& app) { return show_about_window(app); }),
      desktop::declare<NoArgs, NoAnswer>("prepare_auxiliary_window", RunKind::sync,
                                         [](CommandCall& call, NoArgs) {
                                           // Only a hint that Settings may be wanted soon: the
                                           // reply below is success whatever comes of the
                                           // preparation, so the page has no failure to handle.
                                           prepare_auxiliary_window(*call.app, AuxiliaryOffer::settings);
                                           answer_outcome(call.reply, Status{});
                                         }),
      on_window<bool>("present_workspace_window",
                      [](desktop::App& app, const Window& w) { return present_workspace_webview_window(app, *w); }),
      on_window<NoAnswer>("reveal_workspace_window",
                          [](desktop::App& app, const Window& w) { return reveal_workspace_webview_window(app, *w); }),
      on_window<NoAnswer>("present_auxiliary_window",
                          [](desktop::App& app, const Window& w) { return present_auxiliary_webview_window(app, w); }),
      on_window<NoAnswer>("reveal_auxiliary_window",
                          [](desktop::App&, const Window& w) { return reveal_auxiliary_webview_window(w); }),
      desktop::declare<NoArgs, NoAnswer>("toggle_workspace_window", RunKind::sync,
                                         [](CommandCall& call, NoArgs) {
                                           // Stays sync, unlike the pin toggle below: it only
                                           // shows or hides a window and writes no settings.
                                           answer_outcome(call.reply, toggle_main_window_visibility(*call.app));
                                         }),
      blocking_on_app<bool>("toggle_workspace_pin", [](desktop::App& app) { return toggle_workspace_pin(app); }),
      declare_on_calling_window<MenuAuthenticatedArgs, NoAnswer>(
          "set_workspace_menu_authenticated", RunKind::sync,
          [](CommandCall& call, const Window& window, MenuAuthenticatedArgs args) {
            // The calling window's label goes along with the flag, so rebuild_menu_bar_menu knows
            // which window reported the sign-in state.
            answer_outcome(call.reply, rebuild_menu_bar_menu(*call.app, window->label(), args.authenticated));
          }),
  };
}

}  // namespace tolvek::app
