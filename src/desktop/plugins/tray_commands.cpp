/*
 * Lets pages create and change tray icons through commands. A TrayResource in the app's resource
 * table ties together an id, the native icon, an optional click channel and the key of its menu;
 * pages name it by the rid that creation returns. Handlers check their arguments first and then do
 * the work on the icon on the main thread, waiting for it to finish. The menu is kept apart from
 * the icon, in the shared menu trees, and is looked up when the native menu is built.
 */
#include "desktop/plugins/tray_commands.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/executors.hpp"
#include "desktop/plugins/image_resources.hpp"
#include "desktop/plugins/menu_commands.hpp"
#include "desktop/plugins/menu_native.hpp"
#include "desktop/plugins/os_and_path_commands.hpp"
#include "desktop/plugins/resources.hpp"
#include "json/codec.hpp"
#include "json/command_args.hpp"

namespace tolvek::desktop {

// Without an icon, as after a failed creation, there is nothing to release. Off the main thread,
// ownership moves into the posted task, which does not refer to this object and may run after it
// is gone.
TrayResource::~TrayResource() {
  if (!icon) return;
  // GTK objects end on the main thread, whichever thread dropped the last hold.
  if (on_main_thread()) icon.reset();
  else post_to_main([icon = std::shared_ptr<TrayIcon>(std::move(icon))]() mutable { icon.reset(); });
}

namespace {

namespace bj = boost::json;

// The caller gets a shared hold, so the resource stays alive while an operation uses it, even if
// its table entry is closed meanwhile.
Result<std::shared_ptr<TrayResource>> tray_arg(CommandCall& call) {
  auto rid = TRY(json_arg<ResourceId>(call, call.name, "rid"));
  return resource_table(*call.app)->get<TrayResource>(rid);
}

// A [rid, kind] menu of the value (menus and submenus only); null: none.
Result<std::shared_ptr<MenuNode>> tray_menu_of(App& app, std::string_view command, std::string_view key,
                                               const bj::value& value) {
  // An empty pointer in a successful result means "no menu"; callers must keep it apart from a
  // failure.
  if (value.is_null()) return std::shared_ptr<MenuNode>();
  const auto* pair = value.if_array();
  // The size is tested before the elements, so neither index can go past the end of a shorter
  // array.
  if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_string())
    return fail(json::invalid_args(key, command, "expected a [rid, kind] pair"));
  auto rid = json::from_value<ResourceId>((*pair)[0]);
  if (!rid) return fail(json::invalid_args(key, command, rid.error()));
  auto node = TRY(resource_table(app)->get<MenuNode>(*rid));
  // The kind sent by the page must match the node's real kind, and a node that cannot hold items
  // is refused even when its kind matches.
  if (!node->holds_items() || menu_kind_name(node->kind) != (*pair)[1].get_string())
    return fail(invalid_resource(*rid));
  return node;
}

Result<std::shared_ptr<Image>> icon_of(App& app, const bj::value& value, std::string_view command) {
  // Null gives an empty image, which apply_icon takes as the request for the themed icon.
  if (value.is_null()) return std::shared_ptr<Image>();
  auto rid = json::from_value<ResourceId>(value);
  if (!rid) return fail(json::invalid_args("icon", command, rid.error()));
  return resource_table(app)->get<Image>(*rid);
}

// Touches the native icon, so it has to run on the main thread; both callers go through
// run_on_main_blocking.
Status apply_icon(TrayIcon& icon, const std::shared_ptr<Image>& image) {
  if (!image) {
    icon.use_themed_icon();
    return {};
  }
  return icon.set_icon_pixels(image->rgba, static_cast<int>(image->width), static_cast<int>(image->height));
}

// Wires the icon's clicks to the handler and its menu to the resource's current menu.
void connect_tray(App* app, const std::shared_ptr<TrayResource>& tray) {
  // The resource owns the icon and the icon owns these callbacks. A shared hold in them would form
  // a cycle, and neither would ever be freed.
  std::weak_ptr<TrayResource> weak = tray;
  tray->icon->on_click([weak](TrayClick click) {
    auto self = weak.lock();
    // Clicks are dropped once the resource is gone or when creation was given no handler.
    if (!self || !self->handler) return;
    self->handler->send(bj::object{{"type", "Click"}, {"id", self->id}, {"button", click == TrayClick::left ? "Left" : "Right"}});
  });
  tray->icon->set_menu_builder([weak, app]() -> GtkWidget* {
    auto self = weak.lock();
    if (!self) return nullptr;
    // Looking the menu up at each build is what lets set_menu work by changing the tree entry
    // alone, without wiring the icon again.
    auto menu = with_menus([&self](const MenuTrees& trees) { return trees[self->menu]; });
    if (!menu) return nullptr;
    return build_native_menu(menu, MenuActivation{app, "", std::nullopt});
  });
}

using TrayOperation = std::function<Result<bj::value>(CommandCall&, TrayResource&)>;

// Shared frame of the commands that act on an existing tray: it finds the resource by rid, runs
// the operation and sends the reply, so operations only return a Result.
void add_tray_operation(App& app, std::string_view name, TrayOperation operation) {
  app.add_framework_command(fmt::format("plugin:tray|{}", name), [operation](CommandCall& call) {
    auto tray = tray_arg(call);
    if (!tray) return call.reply.fail(tray.error());
    auto result = operation(call, **tray);
    if (!result) return call.reply.fail(result.error());
    call.reply.succeed(*result);
  });
}

// The callers treat 0 as "no tray has this id".
ResourceId tray_by_id(App& app, std::string_view id) {
  return resource_table(app)->find<TrayResource>([&](const TrayResource& t) { return t.id == id; });
}

}  // namespace

void add_tray_commands(App& app) {
  resource_table(app);
  app.add_framework_command("plugin:tray|new", [](CommandCall& call) {
    auto options = optional_arg<bj::value>(call, call.name, "options");
    if (!options) return call.reply.fail(options.error());
    if (*options && !(*options)->is_object())
      return call.reply.fail(json::invalid_args("options", call.name, "expected an object"));
    // Missing options count as an empty object, so the defaults below apply.
    const bj::value opts = options->value_or(bj::object{});
    const auto args = json::CommandPayload::of(opts);
    auto id = json::optional_arg<std::string>(call.name, "id", args);
    if (!id) return call.reply.fail(id.error());
    auto tooltip = json::optional_arg<std::string>(call.name, "tooltip", args);
    if (!tooltip) return call.reply.fail(tooltip.error());
    auto title = json::optional_arg<std::string>(call.name, "title", args);
    if (!title) return call.reply.fail(title.error());
    auto on_left = json::optional_arg<bool>(call.name, "menuOnLeftClick", args);
    if (!on_left) return call.reply.fail(on_left.error());
    auto show_on_left = json::optional_arg<bool>(call.name, "showMenuOnLeftClick", args);
    if (!show_on_left) return call.reply.fail(show_on_left.error());
    auto temp_dir = json::optional_arg<std::string>(call.name, "tempDirPath", args);
    if (!temp_dir) return call.reply.fail(temp_dir.error());
    // A given tempDirPath is refused whatever its text, while iconAsTemplate is refused only when
    // true.
    if (*temp_dir) return call.reply.fail(not_supported("plugin:tray|set_temp_dir_path"));
    auto as_template = json::optional_arg<bool>(call.name, "iconAsTemplate", args);
    if (!as_template) return call.reply.fail(as_template.error());
    if (as_template->value_or(false)) return call.reply.fail(not_supported("plugin:tray|set_icon_as_template"));
    // A missing icon and a null one are treated alike, and the same goes for the menu below.
    const bj::value* icon_value = opts.as_object().if_contains("icon");
    auto image = icon_of(*call.app, icon_value ? *icon_value : bj::value(nullptr), call.name);
    if (!image) return call.reply.fail(image.error());
    const bj::value* menu_value = opts.as_object().if_contains("menu");
    auto menu = tray_menu_of(*call.app, call.name, "menu", menu_value ? *menu_value : bj::value(nullptr));
    if (!menu) return call.reply.fail(menu.error());
    // The handler is an argument of the call itself, not a member of options. It is read as
    // optional first, because channel_arg should only see a value that is present.
    auto handler_value = optional_arg<bj::value>(call, call.name, "handler");
    if (!handler_value) return call.reply.fail(handler_value.error());
    std::optional<Channel> handler;
    if (*handler_value) {
      auto channel = channel_arg(call, call.name, "handler");
      if (!channel) return call.reply.fail(channel.error());
      handler = *channel;
    }
    static std::atomic<std::uint64_t> serial{0};
    // The argument of value_or is evaluated even when the page gave an id, so the serial advances
    // then too: after a first tray with its own id, an unnamed second one becomes "tolvek-tray-2".
    const std::string tray_id = id->value_or(fmt::format("tolvek-tray-{}", ++serial));
    // Ids must be unique, since get_by_id and remove_by_id look trays up by id alone.
    if (tray_by_id(*call.app, tray_id) != 0)
      return call.reply.fail(fmt::format("a tray icon with the id {} exists already", tray_id));

    auto tray = std::make_shared<TrayResource>(tray_id, *menu, handler);
    App* app = call.app;
    // The call blocks until the work is done, which is why the lambda may capture locals by
    // reference.
    Status created = run_on_main_blocking([&]() -> Status {
      TrayOptions tray_options;
      tray_options.tooltip = tooltip->value_or("");
      // menuOnLeftClick wins over showMenuOnLeftClick when both are given: false and true give
      // false. With neither, a left click shows the menu.
      tray_options.show_menu_on_left_click = on_left->value_or(show_on_left->value_or(true));
      auto icon = TRY(TrayIcon::create(tray_options));
      tray->icon = std::move(icon);
      if (*title) tray->icon->set_title(**title);
      if (*image)
        TRY(apply_icon(*tray->icon, *image));
      // Comes after the icon is stored, because connect_tray uses tray->icon.
      connect_tray(app, tray);
      return {};
    });
    if (!created) return call.reply.fail(created.error());
    // Only a fully created tray enters the table; after a failure the local hold is the last one,
    // and the destructor releases any icon made so far.
    const ResourceId rid = resource_table(*call.app)->add(tray);
    // The id goes back with the rid, since the page cannot know a generated one.
    call.reply.succeed(bj::array{rid, tray_id});
  });

  app.add_framework_command("plugin:tray|get_by_id", [](CommandCall& call) {
    auto id = json_arg<std::string>(call, call.name, "id");
    if (!id) return call.reply.fail(id.error());
    const ResourceId rid = tray_by_id(*call.app, *id);
    // An unknown id is answered with null here, whereas remove_by_id fails on it.
    if (rid == 0) return call.reply.succeed(nullptr);
    call.reply.succeed(bj::value(rid));
  });
  app.add_framework_command("plugin:tray|remove_by_id", [](CommandCall& call) {
    auto id = json_arg<std::string>(call, call.name, "id");
    if (!id) return call.reply.fail(id.error());
    const ResourceId rid = tray_by_id(*call.app, *id);
    if (rid == 0) return call.reply.fail(fmt::format("no tray icon has the id {}", *id));
    // The icon goes from the tray at once, even while another hold keeps the record.
    if (auto tray = resource_table(*call.app)->get<TrayResource>(rid))
      run_on_main_blocking([&] { (*tray)->icon->set_visible(false); });
    (void)resource_table(*call.app)->close(rid);
    call.reply.succeed(nullptr);
  });

  add_tray_operation(app, "set_icon", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto value = TRY(optional_arg<bj::value>(call, call.name, "icon"));
    // A missing or null icon brings the themed icon back.
    auto image = TRY(icon_of(*call.app, value.value_or(nullptr), call.name));
    TRY(run_on_main_blocking([&] { return apply_icon(*tray.icon, image); }));
    return bj::value(nullptr);
  });
  add_tray_operation(app, "set_menu", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto value = TRY(optional_arg<bj::value>(call, call.name, "menu"));
    auto menu = TRY(tray_menu_of(*call.app, call.name, "menu", value.value_or(nullptr)));
    // The icon itself is not touched; its menu builder finds the new entry at the next build. A
    // null menu stores an empty pointer, and the builder then returns no menu.
    with_menus([&](MenuTrees& trees) { trees[tray.menu] = menu; });
    return bj::value(nullptr);
  });
  add_tray_operation(app, "set_tooltip", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto text = TRY(optional_arg<std::string>(call, call.name, "tooltip"));
    // A missing tooltip clears the current one, and a missing title does the same below.
    run_on_main_blocking([&] { tray.icon->set_tooltip(text.value_or("")); });
    return bj::value(nullptr);
  });
  add_tray_operation(app, "set_title", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto text = TRY(optional_arg<std::string>(call, call.name, "title"));
    run_on_main_blocking([&] { tray.icon->set_title(text.value_or("")); });
    return bj::value(nullptr);
  });
  add_tray_operation(app, "set_visible", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto visible = TRY(json_arg<bool>(call, call.name, "visible"));
    run_on_main_blocking([&] { tray.icon->set_visible(visible); });
    return bj::value(nullptr);
  });
  add_tray_operation(app, "set_show_menu_on_left_click", [](CommandCall& call, TrayResource& tray) -> Result<bj::value> {
    auto on = TRY(json_arg<bool>(call, call.name, "onLeft"));
    // Capturing by reference holds here too, as the handler waits for the main thread.
    run_on_main_blocking([&] { tray.icon->set_show_menu_on_left_click(on); });
    return bj::value(nullptr);
  });
}

}  // namespace tolvek::desktop
