#pragma once
// The menu services of the pages ("plugin:menu|<command>"): menus and their items as resources,
// built, changed and popped up by id. An item is named by [rid, kind] ("MenuItem", "Check",
// "Submenu", "Predefined"); answers name items as [rid, kind, id].

#include <memory>

#include "base/result.hpp"
#include "desktop/plugins/menu_model.hpp"

namespace tolvek::desktop {

class App;
struct CommandCall;

// The menu node named by the call's `rid` and `kind`.
Result<std::shared_ptr<MenuNode>> menu_arg(const CommandCall& call, std::string_view rid_key = "rid",
                                           std::string_view kind_key = "kind");

void add_menu_commands(App& app);

}  // namespace tolvek::desktop
