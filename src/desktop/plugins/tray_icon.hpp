#pragma once
// The tray icon: a GtkStatusIcon (XEmbed system tray) with a left-click and a right-click handler
// and a menu of plain items. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tolvek::desktop {

struct TrayMenuItem {
  std::string id;  // handed to the item handler; empty for a separator
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;  // a check item when set
  bool separator = false;
};

enum class TrayClick { left, right };

struct TrayOptions {
  std::string icon_path;  // a PNG of the program's own resources; empty: a themed icon
  std::string icon_name = "application-x-executable";
  std::string tooltip;
  bool show_menu_on_left_click = false;
};

class TrayIcon {
 public:
  static Result<std::unique_ptr<TrayIcon>> create(const TrayOptions& options);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void on_click(std::function<void(TrayClick)> handler);
  // Replaces the menu; the handler receives the id of the chosen item. Shown on right click (and
  // on left click when the options say so).
  void set_menu(std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item);
  // Builds the menu to show at each opening instead of the one of set_menu (null: no menu), so that a
  // menu changed while closed shows as it is now. The builder keeps the widget alive.
  void set_menu_builder(std::function<GtkWidget*()> build);
  Status set_icon(const std::string& png_path);
  // An image from RGBA pixels (rows top to bottom, 4 bytes per pixel).
  Status set_icon_pixels(const std::vector<std::uint8_t>& rgba, int width, int height);
  // Changes the text of the current menu's item with that id; false when the menu has none.
  bool set_item_text(const std::string& id, const std::string& text);
  // Back to the themed icon of the options.
  void use_themed_icon();
  void set_title(const std::string& text);
  void set_show_menu_on_left_click(bool on);
  void set_tooltip(const std::string& text);
  // Shown while visible and a system tray runs; hidden, without any window, while none does.
  void set_visible(bool visible);
  // What set_visible asked for (at first true), whether a tray runs or not.
  bool visible() const;
  // True when a system tray shows the icon.
  bool embedded() const;
  // The current menu, for the shell's tests; null before set_menu.
  GtkWidget* menu_widget() const;
  // The GtkStatusIcon, whose "activate" and "popup-menu" signals are the left and right clicks.
  void* native_icon() const;

  struct State;

 private:
  explicit TrayIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvek::desktop
