// The resource services of the pages (menus, images), the base directories and the assembled
// framework services, through the App's routing.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <type_traits>

#include "base/app_paths.hpp"
#include "call_helpers.hpp"
#include "desktop/plugins/access_table.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/image_resources.hpp"
#include "desktop/plugins/menu_commands.hpp"
#include "desktop/plugins/menu_model.hpp"
#include "desktop/plugins/os_and_path_commands.hpp"
#include "desktop/plugins/resources.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::desktop {
namespace {

namespace bj = boost::json;

// A node's fields are reached only through the trees a step under the menu lock gets: nobody else
// can make the trees, keep them past the step, or hand a field out of it.
template <class F>
concept MenuStepAccepted = requires(F f) { with_menus(f); };
using CopiesTheText = decltype([](MenuTrees& trees) { return trees[*std::shared_ptr<MenuNode>()].text; });
using HandsTheFieldsOut = decltype([](MenuTrees& trees) -> MenuFields& { return trees[*std::shared_ptr<MenuNode>()]; });
using HandsTheTextOut = decltype([](MenuTrees& trees) { return std::cref(trees[*std::shared_ptr<MenuNode>()].text); });
using HandsTheItemsOut =
    decltype([](MenuTrees& trees) { return std::span(trees[*std::shared_ptr<MenuNode>()].items); });
// Each lambda is only named in an unevaluated check, so its empty pointer is never dereferenced.
// The concept asks whether the call with_menus(f) is well formed, so a refusal has to sit in that
// function's constraints: an error inside its body would stop the build instead of giving false.
// This step passes because a plain auto return copies the string.
static_assert(MenuStepAccepted<CopiesTheText>);
// The explicit reference return type matters here: with plain auto the lambda would return a copy,
// and the check would no longer be about a reference leaving the step.
static_assert(!MenuStepAccepted<HandsTheFieldsOut>);
// A reference_wrapper is itself returned by value, so refusing reference return types alone would
// let it through while it still points into the node.
static_assert(!MenuStepAccepted<HandsTheTextOut>);
// A span is the same trap as the wrapper: a small value whose pointer leads back into the node's
// item list.
static_assert(!MenuStepAccepted<HandsTheItemsOut>);
// Key is checked as well as MenuTrees, since code able to make a key could otherwise use it to
// make the trees.
static_assert(!std::is_default_constructible_v<MenuTrees> && !std::is_default_constructible_v<MenuTrees::Key>);
static_assert(!std::is_copy_constructible_v<MenuTrees> && !std::is_move_constructible_v<MenuTrees>);
static_assert(!std::is_copy_assignable_v<MenuSlot> && !std::is_move_assignable_v<MenuSlot>);

struct PagesFixture : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so every test has its own App, and resource ids
  // or listeners made by one test do not reach the next.
  App app{testing::app_context(), AppOptions{false, 1}};
  PagesFixture() {
    // The test's thread stands in for the GTK main thread: services that carry work there run inline.
    mark_main_thread();
    add_core_framework_commands(app);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // registration is only recorded here and the test body still runs.
    EXPECT_TRUE(add_framework_plugins(app));
  }

  // Everything is routed as the window "main", so the access table applies to these calls too. A
  // test that needs another window calls testing::route directly.
  testing::Answer call(std::string name, bj::object args = {}) {
    return testing::route(app, std::move(name), "main", std::move(args));
  }
  // A failure is recorded but does not end the test; the caller then gets a JSON null. The name is
  // copied into call() rather than moved because the failure message still needs it.
  bj::value ok(std::string name, bj::object args = {}) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? bj::parse(answer.json) : bj::value();
  }
  // Expects a refusal whose JSON is a single string and returns that text. If the call succeeds
  // instead, the empty result makes the caller's search for a message fail as well.
  std::string error(std::string name, bj::object args = {}) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " succeeded: " << answer.json;
    return answer.ok ? "" : std::string(bj::parse(answer.json).as_string());
  }
  // [rid, id] of a new menu node.
  std::pair<std::uint64_t, std::string> make(std::string kind, bj::object options = {}) {
    auto made = ok("plugin:menu|new", {{"kind", kind}, {"options", options}});
    if (!made.is_array()) return {0, ""};
    // The parser stores small whole numbers as signed, so to_number converts where a direct
    // as_uint64 would reject the value.
    return {made.at(0).to_number<std::uint64_t>(), std::string(made.at(1).as_string())};
  }
  // Lists the ids of the direct children in order. The kind has to match the node behind rid, so
  // submenus need "Submenu" passed explicitly.
  std::vector<std::string> item_ids(std::uint64_t rid, std::string kind = "Menu") {
    std::vector<std::string> ids;
    auto items = ok("plugin:menu|items", {{"rid", rid}, {"kind", kind}});
    // A refused call leaves the list empty, which looks like an empty menu; ok() has already
    // recorded the failure in that case.
    if (items.is_array())
      for (const auto& item : items.as_array()) ids.emplace_back(item.at(2).as_string());
    return ids;
  }
};

// Every granted framework operation has a service behind it: none answers "not found".
TEST_F(PagesFixture, EveryGrantedOperationIsServed) {
  auto table = build_app_access_table("tolvek.app", "support@tolvek.app").value();
  for (const auto& [key, records] : table.allowed) {
    const std::string window = records.front().windows.front();
    // A tray icon and the X key grabs need a display (the desktop tests make one).
    if (key == "plugin:tray|new" || key == "plugin:global-shortcut|unregister_all") continue;
    // The arguments are empty on purpose, so an operation may well refuse them. Any answer passes
    // except the one given for a command nobody serves.
    auto answer = testing::route(app, key, window, bj::object{});
    EXPECT_NE(answer.json, testing::js(command_not_found(key))) << key;
  }
}

TEST_F(PagesFixture, MenuTreesAreBuiltAndChangedById) {
  auto [menu, menu_id] = make("Menu", {{"id", "root"}});
  auto [open, open_id] = make("MenuItem", {{"id", "open"}, {"text", "Open"}, {"accelerator", "CmdOrCtrl+O"}});
  auto [check, check_id] = make("Check", {{"id", "pin"}, {"text", "Pin"}, {"checked", true}});
  auto [sub, sub_id] = make("Submenu", {{"id", "more"}, {"text", "More"}});
  auto [sep, sep_id] = make("Predefined", {{"item", "Separator"}});
  EXPECT_EQ(menu_id, "root");
  // No id was given for the separator, so one has to be made up for it; the order check below
  // relies on that id.
  EXPECT_FALSE(sep_id.empty());

  ok("plugin:menu|append", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{open, "MenuItem"}, bj::array{sub, "Submenu"}}}});
  ok("plugin:menu|prepend", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{check, "Check"}}}});
  // The list grows from open, more to pin, open, more by the prepend. Inserting at position 1 then
  // puts the separator between pin and open.
  ok("plugin:menu|insert", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{sep, "Predefined"}}}, {"position", 1}});
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"pin", sep_id, "open", "more"}));

  // An item is answered as [rid, kind, id]. The rid here is unsigned and the parsed one signed,
  // but Boost.JSON compares whole numbers by value, so the arrays can be equal.
  EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"kind", "Menu"}, {"id", "open"}}), (bj::array{open, "MenuItem", "open"}));
  // Looking up an id the menu does not hold is an ordinary outcome and answers null, not an error.
  EXPECT_TRUE(ok("plugin:menu|get", {{"rid", menu}, {"kind", "Menu"}, {"id", "nothing"}}).is_null());
  ok("plugin:menu|set_text", {{"rid", open}, {"kind", "MenuItem"}, {"text", "Open…"}});
  EXPECT_EQ(ok("plugin:menu|text", {{"rid", open}, {"kind", "MenuItem"}}), "Open…");
  ok("plugin:menu|set_checked", {{"rid", check}, {"kind", "Check"}, {"checked", false}});
  EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", check}, {"kind", "Check"}}), false);
  ok("plugin:menu|set_enabled", {{"rid", open}, {"kind", "MenuItem"}, {"enabled", false}});
  EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", open}, {"kind", "MenuItem"}}), false);

  // Removing by item and by position; a removed item keeps its id and can come back.
  ok("plugin:menu|remove", {{"rid", menu}, {"kind", "Menu"}, {"item", bj::array{sep, "Predefined"}}});
  // With the separator gone the menu is pin, open, more, so position 0 is the check item, and the
  // answer names what was taken out.
  EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 0}}), (bj::array{check, "Check", "pin"}));
  // Two items are left, so position 9 names nothing. Removal answers null there, whereas an insert
  // past the end is an error.
  EXPECT_TRUE(ok("plugin:menu|remove_at", {{"rid", menu}, {"kind", "Menu"}, {"position", 9}}).is_null());
  ok("plugin:menu|append", {{"rid", sub}, {"kind", "Submenu"}, {"items", bj::array{bj::array{check, "Check"}}}});
  // The check item now sits in the submenu, yet it is not listed here: items gives direct children
  // only.
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"open", "more"}));
  EXPECT_EQ(item_ids(sub, "Submenu"), std::vector<std::string>{"pin"});

  // A closed id names nothing any more, but the menu that holds the item keeps it.
  ok("plugin:resources|close", {{"rid", open}});
  EXPECT_EQ(error("plugin:menu|text", {{"rid", open}, {"kind", "MenuItem"}}), invalid_resource(static_cast<ResourceId>(open)));
  EXPECT_EQ(item_ids(menu), (std::vector<std::string>{"open", "more"}));
  // Closing is not repeatable: the second close of the same id is refused like any unknown id.
  EXPECT_EQ(error("plugin:resources|close", {{"rid", open}}), invalid_resource(static_cast<ResourceId>(open)));
}

TEST_F(PagesFixture, MenuMistakesAreRefusedAndChangeNothing) {
  auto [menu, menu_id] = make("Menu");
  auto [other, other_id] = make("Menu");
  auto [sub, sub_id] = make("Submenu", {{"text", "Sub"}});
  auto [inner, inner_id] = make("Submenu", {{"text", "Inner"}});
  auto [item, item_id] = make("MenuItem", {{"text", "Item"}});
  // Sub holds inner before the cases run, so appending sub to inner would close a loop through a
  // descendant, not just put a node directly into itself.
  ok("plugin:menu|append", {{"rid", sub}, {"kind", "Submenu"}, {"items", bj::array{bj::array{inner, "Submenu"}}}});

  struct Case {
    std::string command;
    bj::object args;
    std::string expected;  // part of the error text
  };
  // The kind sent with a rid must match the node's real kind, both for the target and for the
  // items, or the id counts as invalid. The insert case uses position 1 because the menu is still
  // empty.
  const std::vector<Case> cases = {
      {"append", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{other, "Menu"}}}}, "cannot be an item"},
      {"append", {{"rid", inner}, {"kind", "Submenu"}, {"items", bj::array{bj::array{sub, "Submenu"}}}}, "cannot hold itself"},
      {"append", {{"rid", sub}, {"kind", "Submenu"}, {"items", bj::array{bj::array{sub, "Submenu"}}}}, "cannot hold itself"},
      {"append", {{"rid", item}, {"kind", "MenuItem"}, {"items", bj::array{}}}, "holds no items"},
      {"append", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{item, "Check"}}}}, "is invalid"},
      {"append", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{item}}}}, "[rid, kind]"},
      {"append", {{"rid", menu}, {"kind", "Submenu"}, {"items", bj::array{}}}, "is invalid"},
      {"insert", {{"rid", menu}, {"kind", "Menu"}, {"items", bj::array{bj::array{item, "MenuItem"}}}, {"position", 1}}, "past the end"},
      {"is_checked", {{"rid", item}, {"kind", "MenuItem"}}, "has no checked"},
      {"set_text", {{"rid", menu}, {"kind", "Menu"}, {"text", "x"}}, "has no text"},
      {"text", {{"rid", 999}, {"kind", "MenuItem"}}, "resource id 999 is invalid"},
      {"new", {{"kind", "Icon"}}, "not supported"},
      {"new", {{"kind", "Wheel"}}, "unknown menu item kind"},
      {"new", {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}}, "not supported on Linux"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"accelerator", "Hyper+Q"}}}}, "unknown modifier"},
      {"new", {{"kind", "MenuItem"}, {"options", {{"text", 5}}}}, "invalid args `text`"},
      {"popup", {{"rid", item}, {"kind", "MenuItem"}}, "cannot be popped up"},
      {"set_as_window_menu", {{"rid", menu}, {"kind", "Menu"}}, "not supported"},
  };
  for (const auto& c : cases) {
    const std::string text = error("plugin:menu|" + c.command, c.args);
    EXPECT_NE(text.find(c.expected), std::string::npos) << c.command << " " << bj::serialize(c.args) << ": " << text;
  }
  // All cases ran against the same nodes, so one refused call that had still attached something
  // would show here.
  EXPECT_TRUE(item_ids(menu).empty());
  EXPECT_EQ(item_ids(sub, "Submenu"), std::vector<std::string>{inner_id});
  EXPECT_TRUE(item_ids(inner, "Submenu").empty());
}

TEST(MenuAccelerators, PageSyntaxBecomesGtkSyntax) {
  // Modifiers keep the order they were written in and the key keeps its case. In "Ctrl++" the last
  // plus is the key itself and becomes GTK's name plus, while "Shift+" has no key left and is an
  // error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"CmdOrCtrl+Q", "<Control>Q"},       {"Ctrl+Shift+s", "<Control><Shift>s"}, {"Alt+F4", "<Alt>F4"},
      {"Super+space", "<Super>space"},     {"Ctrl++", "<Control>plus"},           {"Shift+", std::nullopt},
      {"Ctrl+NoSuchKey", std::nullopt},    {"Hyper+A", std::nullopt},
  };
  for (const auto& [page, gtk] : cases) {
    auto result = gtk_accelerator(page);
    EXPECT_EQ(result.has_value(), gtk.has_value()) << page << " " << (result ? *result : result.error());
    // Both sides are tested before they are dereferenced, since a mismatch above does not stop the
    // loop.
    if (result && gtk) {
      EXPECT_EQ(*result, *gtk) << page;
    }
  }
}

// Makes a PNG of one colour for the image tests. The fill value reads as red, green, blue, alpha,
// so each pixel is 0x11, 0x22, 0x33, 0x44.
std::string png_bytes(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, 0x11223344);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  // The size is passed explicitly because PNG data contains zero bytes, and the copy is made
  // before the buffer is freed.
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

bj::array byte_array(const std::string& bytes) {
  bj::array out;
  // The bytes are read as unsigned: a PNG starts with 0x89, which a signed char would turn into a
  // negative number.
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

TEST_F(PagesFixture, ImagesFromPixelsAndEncodedBytes) {
  // Two pixels by one at four bytes each need exactly these 8 values.
  auto rid = ok("plugin:image|new", {{"rgba", bj::array{1, 2, 3, 4, 5, 6, 7, 8}}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (bj::object{{"width", 2}, {"height", 1}}));
  EXPECT_EQ(ok("plugin:image|rgba", {{"rid", rid}}), (bj::array{1, 2, 3, 4, 5, 6, 7, 8}));

  auto decoded = ok("plugin:image|from_bytes", {{"bytes", byte_array(png_bytes(3, 2))}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", decoded}}), (bj::object{{"width", 3}, {"height", 2}}));
  auto pixels = ok("plugin:image|rgba", {{"rid", decoded}});
  // This one is fatal because the lines below index into the array. 3 x 2 pixels x 4 bytes gives
  // 24.
  ASSERT_EQ(pixels.as_array().size(), 24u);
  // First red and then alpha of the first pixel: the colour comes back unchanged, not multiplied
  // by its alpha.
  EXPECT_EQ(pixels.at(0), 0x11);
  EXPECT_EQ(pixels.at(3), 0x44);

  EXPECT_NE(error("plugin:image|new", {{"rgba", bj::array{1, 2, 3}}, {"width", 1}, {"height", 1}}).find("has 4 bytes"), std::string::npos);
  // Zero bytes do fit 0 x 0 pixels, so the length check alone would accept this; an empty image
  // needs its own refusal.
  EXPECT_NE(error("plugin:image|new", {{"rgba", bj::array{}}, {"width", 0}, {"height", 0}}).find("not accepted"), std::string::npos);
  EXPECT_NE(error("plugin:image|from_bytes", {{"bytes", byte_array("not an image")}}).find("Could not read the image"), std::string::npos);
  // 300 does not fit in a byte and must be refused, not cut down to 44.
  EXPECT_FALSE(call("plugin:image|from_bytes", {{"bytes", bj::array{300}}}).ok);
  // A menu id is not an image id.
  auto menu = ok("plugin:menu|new", {{"kind", "Menu"}});
  // The id exists but belongs to another kind of resource, and the answer is the same as for an id
  // that was never given out.
  EXPECT_EQ(error("plugin:image|size", {{"rid", menu.at(0)}}), invalid_resource(static_cast<ResourceId>(menu.at(0).to_number<std::uint64_t>())));
}

TEST_F(PagesFixture, ImageFilesOnlyFromTheProgramsOwnDirectories) {
  const auto data = app.app_data_dir().value();
  std::filesystem::create_directories(data / "icons");
  { std::ofstream(data / "icons" / "tray.png", std::ios::binary) << png_bytes(4, 4); }
  const test::TempDir elsewhere("outside");
  const auto outside = elsewhere / "outside.png";
  { std::ofstream(outside, std::ios::binary) << png_bytes(4, 4); }
  std::error_code ec;
  // create_symlink throws if the name is already taken, so a link left by an earlier run is
  // removed first.
  std::filesystem::remove(data / "icons" / "link.png", ec);
  std::filesystem::create_symlink(outside, data / "icons" / "link.png");

  auto rid = ok("plugin:image|from_path", {{"path", (data / "icons" / "tray.png").string()}});
  EXPECT_EQ(ok("plugin:image|size", {{"rid", rid}}), (bj::object{{"width", 4}, {"height", 4}}));
  // The link lies inside the data directory but points outside it, so comparing the path's text is
  // not enough. The third path begins with the data directory and climbs out through "..", and the
  // relative one is refused although it resembles an allowed file.
  for (const auto& path : {outside.string(), (data / "icons" / "link.png").string(),
                           (data / "icons" / ".." / ".." / ".." / outside.filename()).string(), std::string("icons/tray.png"),
                           std::string("/etc/passwd")}) {
    EXPECT_NE(error("plugin:image|from_path", {{"path", path}}).find("Not allowed to read an image"), std::string::npos) << path;
  }
}

TEST_F(PagesFixture, BaseDirectoriesFollowTheXdgLayout) {
  // The expected paths come from the same base helpers, so this test pins how directory,
  // identifier and suffix are joined, not where the XDG directories are.
  const std::string home = base::home_dir().value().string();
  const std::string data = base::xdg_data_home().value().string();
  const std::string config = base::xdg_config_home().value().string();
  const std::string cache = base::xdg_cache_home().value().string();
  const std::string id = app.context().config.identifier;
  struct Case {
    BaseDirectory directory;
    std::optional<std::string> path;
    std::string expected;
  };
  // The second case shows that ".." is resolved in the answer: logs/../x.txt becomes x.txt. Logs
  // and fonts both live under the data directory.
  const std::vector<Case> cases = {
      {BaseDirectory::app_data, std::nullopt, data + "/" + id},
      {BaseDirectory::app_data, "logs/../x.txt", data + "/" + id + "/x.txt"},
      {BaseDirectory::app_config, std::nullopt, config + "/" + id},
      {BaseDirectory::app_cache, std::nullopt, cache + "/" + id},
      {BaseDirectory::app_log, std::nullopt, data + "/" + id + "/logs"},
      {BaseDirectory::config, std::nullopt, config},
      {BaseDirectory::home, std::nullopt, home},
      {BaseDirectory::font, std::nullopt, data + "/fonts"},
  };
  for (const auto& c : cases) {
    bj::object args{{"directory", static_cast<int>(c.directory)}};
    // Without a path the key is left out altogether, not sent as null.
    if (c.path) args["path"] = *c.path;
    EXPECT_EQ(ok("plugin:path|resolve_directory", args), bj::value(c.expected)) << static_cast<int>(c.directory);
  }
  // A number that stands for no directory is an error and does not fall back to some default.
  for (int bad : {0, 24, 99})
    EXPECT_NE(error("plugin:path|resolve_directory", {{"directory", bad}}).find("unknown base directory"), std::string::npos);
}

TEST_F(PagesFixture, ResourceServicesAreBehindTheAccessTable) {
  for (auto key : {"plugin:menu|new", "plugin:tray|new", "plugin:image|new", "plugin:resources|close", "plugin:event|listen"}) {
    // The kind is enough for a menu to be created, so if the access check let this window through,
    // the table below would not be empty.
    auto answer = testing::route(app, key, "intruder", bj::object{{"kind", "Menu"}});
    EXPECT_EQ(answer.json, testing::js(acl_refusal(key))) << key;
  }
  EXPECT_EQ(resource_table(app)->size(), 0u);
}

TEST_F(PagesFixture, EventSubscriptionsNeedAWindowAndAValidName) {
  for (auto name : {"", "has space", "semi;colon", "quote\"", "ünï"})
    EXPECT_NE(error("plugin:event|listen", {{"event", name}, {"handler", "__CHANNEL__:1"}}).find("invalid event name"),
              std::string::npos)
        << name;
  // "main" is granted but has no window in this App: nothing could receive the events.
  EXPECT_NE(error("plugin:event|listen", {{"event", "tolvek://ready"}, {"handler", "__CHANNEL__:1"}}).find("not a window"),
            std::string::npos);
  // The handler lacks the channel prefix used above. Only the refusal is checked, not its reason.
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "ok"}, {"handler", "1"}}).ok);
  // None of the refused subscriptions may leave a listener behind.
  EXPECT_EQ(app.listener_count(), 0u);
  // Unlistening an id that was never given out succeeds, while remove_listener below refuses an
  // unknown channel.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "ok"}, {"eventId", 5}}).ok);
  EXPECT_FALSE(call("plugin:app|remove_listener", {{"event", "ok"}, {"channelId", 5}}).ok);
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows"), true);
  // Only the prefix is compared, because the rest depends on the installed library.
  EXPECT_EQ(ok("plugin:app|framework_version").as_string().starts_with("webkit2gtk-2."), true);
}

}  // namespace
}  // namespace tolvek::desktop
