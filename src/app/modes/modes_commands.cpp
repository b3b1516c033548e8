#include "app/modes/modes_commands.hpp"

#include <cstdint>

#include "app/modes/focus_mode.hpp"
#include "app/modes/focus_mode_window.hpp"
#include "app/modes/stealth.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "desktop/args.hpp"
#include "records/app_status.hpp"
#include "records/onboarding.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::app {

namespace {

using desktop::CommandCall;
using desktop::RunKind;

void answer(CommandCall& call, const Status& status) {
  if (!status) return call.reply.fail(status.error());
  call.reply.succeed(nullptr);
}

void app_status_command(CommandCall& call) {
  auto body = records::app_status_to_json(app_status());
  if (!body) return call.reply.fail(body.error());
  call.reply.succeed_json_text(std::move(*body));
}

void set_focus_mode_command(CommandCall& call) {
  auto window = desktop::window_arg(call, call.name);
  if (!window) return call.reply.fail(window.error());
  auto active = desktop::json_arg<bool>(call, call.name, "active");
  if (!active) return call.reply.fail(active.error());
  auto geometry = records::window_geometry_command_arg(desktop::command_payload(call));
  if (!geometry) return call.reply.fail(geometry.error());
  auto blur = desktop::json_arg<bool>(call, call.name, "blur");
  if (!blur) return call.reply.fail(blur.error());
  auto focus_window = gtk_focus_window(*window);
  auto before = set_focus_mode(*call.app, *focus_window, *active, *geometry, *blur);
  if (!before) return call.reply.fail(before.error());
  auto body = records::focus_mode_geometry_to_json(*before);
  if (!body) return call.reply.fail(body.error());
  call.reply.succeed_json_text(std::move(*body));
}

void set_focus_theme_command(CommandCall& call) {
  auto window = desktop::window_arg(call, call.name);
  if (!window) return call.reply.fail(window.error());
  auto dark = desktop::json_arg<bool>(call, call.name, "dark");
  if (!dark) return call.reply.fail(dark.error());
  answer(call, set_focus_mode_theme(*call.app, (*window)->label(), *dark));
}

void set_focus_appearance_command(CommandCall& call) {
  auto window = desktop::window_arg(call, call.name);
  if (!window) return call.reply.fail(window.error());
  auto blur = desktop::json_arg<bool>(call, call.name, "blur");
  if (!blur) return call.reply.fail(blur.error());
  auto focus_window = gtk_focus_window(*window);
  answer(call, set_focus_mode_appearance(*focus_window, *blur));
}

void get_focus_mode_command(CommandCall& call) { call.reply.succeed(focus_mode_active().load()); }

void fade_command(CommandCall& call) {
  auto window = desktop::window_arg(call, call.name);
  if (!window) return call.reply.fail(window.error());
  auto visible = desktop::json_arg<bool>(call, call.name, "visible");
  if (!visible) return call.reply.fail(visible.error());
  auto duration = desktop::json_arg<std::uint32_t>(call, call.name, "durationMs");
  if (!duration) return call.reply.fail(duration.error());
  auto faded = fade_main_window((*window)->label(), *duration, *visible);
  if (!faded) return call.reply.fail(faded.error());
  call.reply.succeed(*faded);
}

void onboarding_progress_command(CommandCall& call) {
  auto store = desktop::store_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  auto progress = read_onboarding_progress(*call.app, **store);
  if (!progress) return call.reply.fail(progress.error());
  call.reply.succeed_json_text(records::onboarding_progress_response(*progress));
}

void onboarding_navigate_command(CommandCall& call) {
  auto store = desktop::store_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  auto step = records::onboarding_command_arg(call.name, desktop::command_payload(call));
  if (!step) return call.reply.fail(step.error());
  auto deferred = desktop::json_arg<bool>(call, call.name, "deferred");
  if (!deferred) return call.reply.fail(deferred.error());
  auto progress = navigate_onboarding(*call.app, **store, *step, *deferred);
  if (!progress) return call.reply.fail(progress.error());
  call.reply.succeed_json_text(records::onboarding_progress_response(*progress));
}

}  // namespace

std::vector<desktop::CommandEntry> modes_commands() {
  return {
      {"app_status", RunKind::sync, app_status_command},
      {"set_workspace_focus_mode", RunKind::sync, set_focus_mode_command},
      {"set_workspace_focus_theme", RunKind::sync, set_focus_theme_command},
      {"set_workspace_focus_appearance", RunKind::sync, set_focus_appearance_command},
      {"get_workspace_focus_mode", RunKind::sync, get_focus_mode_command},
      {"fade_workspace_window", RunKind::sync, fade_command},
      {"onboarding_progress", RunKind::sync, onboarding_progress_command},
      {"onboarding_navigate", RunKind::async, onboarding_navigate_command},
  };
}

}  // namespace tolvek::app
