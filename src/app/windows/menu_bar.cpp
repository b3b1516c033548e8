/*
 * Builds the tray menu, keeps its texts in step with the program and carries out the chosen items.
 * build_menu_bar puts a MenuBarState on the application, and later calls find the items and the
 * icon through it. A text change goes into the shared item under the state's lock first and then
 * to the icon on the main thread, so a menu rendered later from the items carries it too. Settings
 * and About are opened from the blocking pool, because their functions refuse the main thread on
 * which menu events arrive.
 */
#include "app/windows/menu_bar.hpp"

#include <array>

#include "app/modes/focus_mode.hpp"
#include "app/modes/stealth_settings.hpp"
#include "app/windows/auxiliary_windows.hpp"
#include "app/windows/taskbar_theme.hpp"
#include "app/windows/window_presentation.hpp"
#include "base/text.hpp"
#include "desktop/executors.hpp"
#include "diagnostics/log.hpp"
#include "store/settings/settings_shell_updates.hpp"

namespace tolvek::app {

// Starts false to match the short menu that build_menu_bar shows first. It is atomic because it is
// read and written outside the menu's lock.
std::atomic<bool> menu_authenticated{false};

namespace {

// Each text names what a click will do, not the present state: a visible window gives "Hide
// Tolvek", a pinned one "Unpin".
constexpr std::string_view show_text = "Show Tolvek", hide_text = "Hide Tolvek";
constexpr std::string_view pin_text = "Pin Tolvek", unpin_text = "Unpin";
constexpr std::string_view enter_focus_text = "Enter Focus Mode", exit_focus_text = "Exit Focus Mode";
constexpr std::string_view stealth_on_text = "Activate Stealth", stealth_off_text = "Deactivate Stealth";

std::shared_ptr<MenuBarItem> item(std::string_view id, std::string_view text) {
  return std::make_shared<MenuBarItem>(MenuBarItem{std::string(id), std::string(text)});
}

using ItemOf = std::shared_ptr<MenuBarItem> MenuBarMenus::*;

// Changes the item's text in both menus and in the menu the icon shows.
void set_item_text(MenuBarState& state, ItemOf target, std::string_view text) {
  std::shared_ptr<desktop::TrayIcon> icon;
  std::string id;
  // The icon and the id are copied out so that the icon is called after the lock is released.
  state.menus.with_locked_ignoring_poison([&, target, text](MenuBarMenus& menus) {
    MenuBarItem& item = *(menus.*target);
    item.text = std::string(text);
    icon = menus.icon;
    id = item.id;
  });
  // Without an icon the new text is still kept in the item, and the next rendering of the menu
  // picks it up.
  if (!icon) return;
  const std::string label(text);
  // Captures by value because the posted call may run after this function has returned: the shared
  // pointer keeps the icon alive, and label owns its characters where text is only a view.
  auto apply = [icon, id, label] { icon->set_item_text(id, label); };
  if (desktop::on_main_thread()) apply();
  else desktop::post_to_main(apply);
}

void show_menu(MenuBarState& state, desktop::App& app, bool full) {
  // The variant is recorded even when there is no icon yet. menu_bar_entries takes the same lock,
  // so it is called only after this locked block has ended.
  auto icon = state.menus.with_locked_ignoring_poison([full](MenuBarMenus& menus) {
    menus.showing_full = full;
    return menus.icon;
  });
  if (!icon) return;
  icon->set_menu(menu_bar_entries(state, full), [&app](const std::string& id) { handle_menu_bar_event(app, id); });
}

void toggle_show(desktop::App& app, MenuBarState& state) {
  // Read before anything changes, since it decides both the action and the text. If the window was
  // shown it is now hidden, so the item must offer "Show Tolvek". On failure the function returns
  // early and the old text stays.
  const bool was_shown = main_window_shown(app);
  Status outcome;
  if (was_shown) {
    if (auto main = app.window("main")) main->hide();
    else outcome = fail(std::string(main_window_missing));
  } else {
    outcome = restore_workspace_window(app, "tray");
  }
  if (!outcome) return TOLVEK_LOG_DIAGNOSTIC("Could not toggle Tolvek from the menu bar: {}", outcome.error());
  set_item_text(state, &MenuBarMenus::show, was_shown ? show_text : hide_text);
}

void toggle_pin(desktop::App& app, MenuBarState& state) {
  auto pinned = toggle_workspace_pin(app);
  if (!pinned) return TOLVEK_LOG_DIAGNOSTIC("Could not toggle Tolvek's Pin state: {}", pinned.error());
  // Uses the state the toggle returned, so the text matches what was saved.
  set_item_text(state, &MenuBarMenus::pin, *pinned ? unpin_text : pin_text);
}

// Only asks the workspace to toggle, and so leaves the item's text alone; refresh_menu_bar_labels
// sets it later from focus_mode_active().
void toggle_focus(desktop::App& app) {
  if (Status shown = show_main_window(app); !shown)
    return TOLVEK_LOG_DIAGNOSTIC("Could not show Tolvek for Focus Mode: {}", shown.error());
  if (app.window("main")) app.emit("workspace-focus-toggle", nullptr);
}

void toggle_stealth(desktop::App& app, MenuBarState& state) {
  const bool on = stored_settings_or_defaults(app).application.stealth_mode.value_or(false);
  if (!on) {
    auto now = store::settings_toggle_stealth_mode(app);
    if (!now) return TOLVEK_LOG_DIAGNOSTIC("Could not toggle Stealth: {}", now.error());
    // Follows the value returned by the toggle rather than `on`, which was read earlier and could
    // have changed in between.
    set_item_text(state, &MenuBarMenus::stealth, *now ? stealth_off_text : stealth_on_text);
    return;
  }
  // Switching Stealth off is confirmed by the user in the workspace, which then switches it itself.
  if (Status shown = show_main_window(app); !shown)
    return TOLVEK_LOG_DIAGNOSTIC("Could not show Tolvek to confirm Stealth: {}", shown.error());
  if (app.window("main")) app.emit("workspace-stealth-disable-request", nullptr);
}

}  // namespace

// Returns copies made under the lock, so the caller can use the list without holding it while the
// item texts go on changing.
std::vector<desktop::TrayMenuItem> menu_bar_entries(MenuBarState& state, bool full) {
  return state.menus.with_locked_ignoring_poison([full](const MenuBarMenus& menus) {
    std::vector<desktop::TrayMenuItem> out;
    for (const auto& entry : full ? menus.full_menu : menus.short_menu) {
      desktop::TrayMenuItem rendered;
      if (entry) {
        rendered.id = entry->id;
        rendered.text = entry->text;
      } else {
        rendered.separator = true;
      }
      out.push_back(std::move(rendered));
    }
    return out;
  });
}

// The state is managed before the icon exists. If creating the icon fails, the state remains
// without one, and set_item_text and show_menu return early.
Result<std::shared_ptr<desktop::TrayIcon>> build_menu_bar(desktop::App& app) {
  MenuBarMenus menus;
  menus.show = item(menu_item_show, main_window_shown(app) ? hide_text : show_text);
  const auto settings = stored_settings_or_defaults(app);
  menus.stealth = item(menu_item_stealth, settings.application.stealth_mode.value_or(false) ? stealth_off_text
                                                                                             : stealth_on_text);
  menus.pin = item(menu_item_pin, settings.prompter.workspace_pinned ? unpin_text : pin_text);
  // Starts with the text for entering whatever the current mode is; refresh_menu_bar_labels
  // corrects it before the menu is used.
  menus.focus = item(menu_item_focus, enter_focus_text);
  auto settings_item = item(menu_item_settings, "Settings\u2026");
  auto about = item(menu_item_about, "About Tolvek");
  auto quit = item(menu_item_quit, "Quit");
  // Settings, About and Quit have no member of their own because their texts do not change. The
  // full menu has nine entries, two of them separators.
  menus.full_menu = {menus.show, menus.pin,  menus.focus, nullptr, menus.stealth,
                     settings_item, nullptr, about,       quit};
  menus.short_menu = {menus.show, nullptr, about, quit};
  auto state = std::make_shared<MenuBarState>(std::move(menus));
  app.manage<MenuBarState>(state);

  desktop::TrayOptions options;
  options.tooltip = "Tolvek";
  // A left click restores the workspace in handle_tray_icon_event, so it must not open the menu as
  // well.
  options.show_menu_on_left_click = false;
  auto created = TRY(desktop::TrayIcon::create(options));
  std::shared_ptr<desktop::TrayIcon> icon = std::move(created);
  const TrayImage image = tray_icon_image();
  TRY(icon->set_icon_pixels(image.rgba, image.width, image.height));
  icon->on_click([&app](desktop::TrayClick click) { handle_tray_icon_event(app, click); });
  // Must come before show_menu, which takes the icon from the state and would otherwise return
  // without setting a menu.
  state->menus.with_locked_ignoring_poison([&icon](MenuBarMenus& menus) { menus.icon = icon; });
  show_menu(*state, app, false);
  return icon;
}

Status rebuild_menu_bar_menu(desktop::App& app, std::string_view window_label, bool authenticated) {
  if (window_label != "main") return fail("Main window required");
  // Stored before the menu is replaced, so that after a sign-out a click on the full menu still on
  // screen is already ignored. The value is kept even when no menu has been built.
  menu_authenticated.store(authenticated);
  if (auto state = app.managed<MenuBarState>()) show_menu(*state, app, authenticated);
  // Signing out also removes a Settings window that was made ahead and is still hidden; its
  // destroy handler then drops the holding.
  if (!authenticated)
    if (auto settings = app.window("settings")) settings->destroy();
  return {};
}

// Reads the actual state again because it can change without this menu: a left click on the icon
// restores the window, and the workspace switches Stealth off itself.
void refresh_menu_bar_labels(desktop::App& app) {
  auto state = app.managed<MenuBarState>();
  if (!state) return;
  set_item_text(*state, &MenuBarMenus::focus, focus_mode_active().load() ? exit_focus_text : enter_focus_text);
  set_item_text(*state, &MenuBarMenus::show, main_window_shown(app) ? hide_text : show_text);
  const auto settings = stored_settings_or_defaults(app);
  set_item_text(*state, &MenuBarMenus::stealth,
                settings.application.stealth_mode.value_or(false) ? stealth_off_text : stealth_on_text);
  set_item_text(*state, &MenuBarMenus::pin, settings.prompter.workspace_pinned ? unpin_text : pin_text);
}

void handle_menu_bar_event(desktop::App& app, std::string_view item_id) {
  auto state = app.managed<MenuBarState>();
  if (!state) return;
  // Show, About and Quit work without a signed-in user. The other items are checked here as well
  // as being left out of the short menu, and an unknown id does nothing.
  const bool signed_in = menu_authenticated.load();
  if (item_id == menu_item_show) {
    toggle_show(app, *state);
  } else if (item_id == menu_item_pin) {
    if (signed_in) toggle_pin(app, *state);
  } else if (item_id == menu_item_focus) {
    if (signed_in) toggle_focus(app);
  } else if (item_id == menu_item_stealth) {
    if (signed_in) toggle_stealth(app, *state);
  } else if (item_id == menu_item_settings) {
    if (signed_in)
      app.blocking().spawn([&app] {
        if (Status opened = request_settings_window(app, false); !opened)
          TOLVEK_LOG_DIAGNOSTIC("Could not open Settings from the menu bar: {}", opened.error());
      });
  } else if (item_id == menu_item_about) {
    app.blocking().spawn([&app] {
      if (Status opened = show_about_window(app); !opened)
        TOLVEK_LOG_DIAGNOSTIC("Could not open About from the menu bar: {}", opened.error());
    });
  } else if (item_id == menu_item_quit) {
    app.exit(0);
  }
}

void handle_tray_icon_event(desktop::App& app, desktop::TrayClick click) {
  if (click == desktop::TrayClick::left) {
    if (Status restored = restore_workspace_window(app, "tray"); !restored)
      TOLVEK_LOG_DIAGNOSTIC("Could not show Tolvek from the tray: {}", restored.error());
    return;
  }
  // Refreshed before the menu is prepared for, so the texts do not wait for the background work on
  // Settings.
  refresh_menu_bar_labels(app);
  // The menu is opening: Settings or About may be chosen from it next.
  prepare_auxiliary_window(app, AuxiliaryOffer::settings_and_about);
}

Result<bool> toggle_workspace_pin(desktop::App& app) {
  return store::settings_toggle_workspace_pin(app);
}

// Splits the text at each plus sign and accepts it if a part before the last is a listed modifier.
// "Ctrl+K" passes; "K" has a single part and fails; "K+Ctrl" fails because the last part is not
// compared. Shift is not in the list, so "Shift+K" fails while "Shift+Ctrl+K" passes.
bool validate_shortcut_accelerator(std::string_view text) {
  static constexpr std::array<std::string_view, 11> modifiers = {
      "alt",     "cmd",       "ctrl",         "super",         "option",          "control",
      "command", "cmdorctrl", "cmdorcontrol", "commandorctrl", "commandorcontrol"};
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    // For "Ctrl + K" the first plus is at 5, giving "Ctrl" after trimming; the next search finds
    // none, so the rest of the text becomes "K" and the loop ends.
    parts.push_back(base::trim_white_space(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (parts.size() < 2) return false;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // An empty part, such as the middle one in "Ctrl++K", is passed over rather than refusing the
    // whole text.
    if (parts[i].empty()) continue;
    std::string lower(parts[i]);
    // Lowers ASCII letters only, which is enough for the listed names and does not depend on the
    // locale; other bytes stay as they are.
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view modifier : modifiers)
      if (lower == modifier) return true;
  }
  return false;
}

}  // namespace tolvek::app
