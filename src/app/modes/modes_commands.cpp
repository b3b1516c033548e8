/*
 * Connects the page's command names to the operations behind them. modes_commands builds the
 * table, which names the argument and answer types of each handler; a handler receives its decoded
 * arguments, calls one operation and answers through call.reply with an error or a result.
 * Handlers declared on the calling window also receive that window. Each failure branch returns at
 * once, so that a call is not answered twice.
 */
#include "app/modes/modes_commands.hpp"

#include <cstdint>

#include "app/modes/focus_mode.hpp"
#include "app/modes/focus_mode_window.hpp"
#include "app/modes/modes_command_args.hpp"
#include "app/modes/stealth.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "app/windows/calling_window_command.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "records/app_status.hpp"
#include "records/onboarding.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

namespace {

using desktop::CommandCall;
using desktop::NoAnswer;
using desktop::NoArgs;
using desktop::RunKind;
using desktop::answer_outcome;
using Window = std::shared_ptr<desktop::Window>;

// Building the JSON text can fail by itself, so its error is answered before the body is moved
// into the reply.
void app_status_command(CommandCall& call, NoArgs) {
  auto body = records::app_status_to_json(app_status());
  if (!body) return call.reply.fail(body.error());
  call.reply.succeed_json_text(std::move(*body));
}

void set_focus_mode_command(CommandCall& call, const Window& window, FocusModeArgs args) {
  // The adapter is destroyed when the handler returns, so set_focus_mode must not keep the
  // reference it is given.
  auto focus_window = gtk_focus_window(window);
  auto before = set_focus_mode(*call.app, *focus_window, args.active, args.geometry, args.blur);
  if (!before) return call.reply.fail(before.error());
  // The answer carries the geometry that set_focus_mode returned, not the one the page sent.
  // Encoding comes after that call has succeeded, so an error from here does not mean that the
  // switch was refused.
  auto body = records::focus_mode_geometry_to_json(*before);
  if (!body) return call.reply.fail(body.error());
  call.reply.succeed_json_text(std::move(*body));
}

void set_focus_theme_command(CommandCall& call, const Window& window, FocusThemeArgs args) {
  // This operation needs only the window's label and the application, so no adapter is built;
  // answer_outcome turns the status into the reply.
  answer_outcome(call.reply, set_focus_mode_theme(*call.app, window->label(), args.dark));
}

void set_focus_appearance_command(CommandCall& call, const Window& window, FocusAppearanceArgs args) {
  auto focus_window = gtk_focus_window(window);
  answer_outcome(call.reply, set_focus_mode_appearance(*focus_window, args.blur));
}

// Reads the shared atomic flag once, without asking the window, so the answer is the flag's value
// at that moment.
void get_focus_mode_command(CommandCall& call, NoArgs) { call.reply.succeed(focus_mode_active().load()); }

void fade_command(CommandCall& call, const Window& window, FadeArgs args) {
  // The operation takes the duration before the visibility, the reverse of the field order in
  // FadeArgs. Its boolean is an answer in its own right: false is sent as a success, apart from
  // the error branch.
  auto faded = fade_main_window(window->label(), args.duration_ms, args.visible);
  if (!faded) return call.reply.fail(faded.error());
  call.reply.succeed(*faded);
}

void onboarding_progress_command(CommandCall& call, NoArgs) {
  // The lookup can fail, so it is checked before use. In **store, the first dereference opens the
  // result and the second reaches the store itself.
  auto store = desktop::managed_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  auto progress = read_onboarding_progress(*call.app, **store);
  if (!progress) return call.reply.fail(progress.error());
  call.reply.succeed_json_text(records::onboarding_progress_response(*progress));
}

void onboarding_navigate_command(CommandCall& call, OnboardingNavigateArgs args) {
  auto store = desktop::managed_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  // The reply is built from the progress this call returns, so the page gets the resulting record
  // rather than an echo of the step it asked for.
  auto progress = navigate_onboarding(*call.app, **store, args.step, args.deferred);
  if (!progress) return call.reply.fail(progress.error());
  call.reply.succeed_json_text(records::onboarding_progress_response(*progress));
}

}  // namespace

// The second type of each declaration must match what its handler sends: NoAnswer goes with
// answer_outcome, and bool with a plain succeed. Only onboarding_navigate is declared async; the
// other entries are sync.
std::vector<desktop::CommandEntry> modes_commands() {
  using records::AppStatusRecord;
  using records::Progress;
  using records::WindowGeometry;
  return {
      desktop::declare<NoArgs, AppStatusRecord>("app_status", RunKind::sync, app_status_command),
      declare_on_calling_window<FocusModeArgs, WindowGeometry>("set_workspace_focus_mode", RunKind::sync,
                                                               set_focus_mode_command),
      declare_on_calling_window<FocusThemeArgs, NoAnswer>("set_workspace_focus_theme", RunKind::sync,
                                                          set_focus_theme_command),
      declare_on_calling_window<FocusAppearanceArgs, NoAnswer>("set_workspace_focus_appearance", RunKind::sync,
                                                               set_focus_appearance_command),
      desktop::declare<NoArgs, bool>("get_workspace_focus_mode", RunKind::sync, get_focus_mode_command),
      declare_on_calling_window<FadeArgs, bool>("fade_workspace_window", RunKind::sync, fade_command),
      desktop::declare<NoArgs, Progress>("onboarding_progress", RunKind::sync, onboarding_progress_command),
      desktop::declare<OnboardingNavigateArgs, Progress>("onboarding_navigate", RunKind::async,
                                                         onboarding_navigate_command),
  };
}

}  // namespace tolvek::app
