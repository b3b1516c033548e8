#pragma once
// The tray services of the pages ("plugin:tray|<command>"): tray icons as resources, with an
// image resource as icon, a menu resource as menu, and a handler channel that receives the clicks
// ({type: "Click", id, button: "Left" | "Right"}).

#include <memory>
#include <optional>
#include <string>

#include "desktop/channel.hpp"
#include "desktop/plugins/menu_model.hpp"
#include "desktop/plugins/tray_icon.hpp"

namespace tolvek::desktop {

class App;

struct TrayResource {
  TrayResource(std::string id, std::shared_ptr<MenuNode> menu, std::optional<Channel> handler)
      : id(std::move(id)), menu(std::move(menu)), handler(std::move(handler)) {}
  ~TrayResource();

  std::string id;
  std::unique_ptr<TrayIcon> icon;  // main thread only
  MenuSlot menu;
  std::optional<Channel> handler;
};

void add_tray_commands(App& app);

}  // namespace tolvek::desktop
