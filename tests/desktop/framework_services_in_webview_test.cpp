// The framework services of the pages inside real web views on a private display: menus popped up
// and chosen, tray icons clicked, and events subscribed through the core, each answered on the
// page's channel through the App's routing and access table.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <boost/json.hpp>

#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/fixture_assets.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/menu_native.hpp"
#include "desktop/plugins/resources.hpp"
#include "desktop/plugins/tray_commands.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace tolvek::desktop;
namespace json = boost::json;

// Each page gets these helpers from open(), and they live in that document only, so a reload would
// lose them. The bridge object keeps every channel message as an [id, message] pair in arrival
// order, and __on(7) picks out the messages of channel 7. __call percent-encodes the command name,
// so "plugin:menu|new" is posted as "plugin%3Amenu%7Cnew", and it returns the status with the body
// instead of throwing on a refusal, which lets the tests compare 400 answers. Every answer must be
// JSON, because the body is always parsed. __until looks again every 10 ms and has no limit of its
// own.
constexpr const char* page_helpers = R"JS(
  window.__channel = [];
  window.__TOLVEK_BRIDGE__ = {
    channel: (id, message) => window.__channel.push([id, message]),
    event: () => {},
  };
  window.__call = async (name, args) => {
    const r = await fetch("ipc://localhost/" + encodeURIComponent(name), { method: "POST",
      headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key },
      body: JSON.stringify(args) });
    return { status: r.status, body: JSON.parse(await r.text()) };
  };
  window.__until = (test) => new Promise((resolve) => {
    const check = () => (test() ? resolve() : setTimeout(check, 10));
    check();
  });
  window.__on = (id) => window.__channel.filter(([c]) => c === id).map(([, m]) => m);
)JS";

// Drives a page from C++ and brings its results back: a script calls the "report" command, whose
// handler stores the payload in reports, while the test turns the main loop until the number of
// reports has grown. GoogleTest builds a new fixture for each test, so windows, resources and
// listeners start from a new App every time.
class ServicesInWebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    mark_main_thread();
  }

  void SetUp() override {
    EXPECT_TRUE(app.add_commands(table.entries()));
    add_core_framework_commands(app);
    FrameworkPluginOptions options;
    // Replaces the launcher with a stub that starts nothing, so no outside program can be opened
    // from a test.
    options.launch = [](const std::string&) -> tolvek::Status { return {}; };
    ASSERT_TRUE(add_framework_plugins(app, std::move(options)));
  }

  void TearDown() override {
    for (const auto& label : app.window_labels()) app.window(label)->destroy();
    // Destroying a window may take further turns of the loop before its label is gone, so the loop
    // runs until the App has none left. The result is not checked: a window that outlasts the
    // limit does not fail the test here.
    run_until([&] { return app.window_labels().empty(); });
  }

  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return tolvek::test::run_main_loop_until(done, limit);
  }

  std::shared_ptr<Window> open(const std::string& label) {
    auto window = tolvek::test::open_loaded_window(app, label, "Services " + label, "index.html");
    if (!window) return nullptr;
    window->show();
    const std::size_t before = report_count();
    // The first report is sent by the same script that defines the helpers, so its arrival shows
    // both that they exist and that calls from this page reach the App. The label goes into the
    // script between single quotes as it is, so it must not contain a quote or a backslash.
    window->evaluate_script(std::string(page_helpers) + "window.__call('report', { label: '" + label + "' });");
    EXPECT_TRUE(wait_report(before + 1));
    return window;
  }

  // Runs the script's async body in the page; it ends with window.__call("report", {...}).
  json::value page(const std::shared_ptr<Window>& window, const std::string& body) {
    // The count is taken before the script starts, so that reports from earlier scripts do not end
    // the wait. After one open() there is 1 report, and the first page() waits for 2. Each body
    // must therefore report exactly once: a second report would end the next wait too early.
    const std::size_t before = report_count();
    window->evaluate_script("(async () => {" + body + "})();");
    // A script that throws before its report leaves the wait to run to its limit, and the caller
    // then gets a JSON null. That is why tests check is_object() before reading members.
    if (!wait_report(before + 1)) return nullptr;
    std::lock_guard lock(reports_mutex);
    return reports.back();
  }

  std::size_t report_count() {
    std::lock_guard lock(reports_mutex);
    return reports.size();
  }
  bool wait_report(std::size_t count) { return run_until([&] { return report_count() >= count; }); }

  static std::vector<GtkWidget*> items_of(GtkWidget* menu) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* it = children; it; it = it->next) out.push_back(GTK_WIDGET(it->data));
    // Only the list is freed: the widgets in it still belong to the menu, so the returned pointers
    // are good only as long as the menu keeps its items.
    g_list_free(children);
    return out;
  }

  std::shared_ptr<MenuNode> menu_node(const json::value& rid) {
    // A number parsed from JSON may be held as a signed integer, so to_number converts it whatever
    // its stored kind, and throws if the value does not fit.
    auto node = resource_table(app)->get<MenuNode>(static_cast<ResourceId>(rid.to_number<std::uint64_t>()));
    return node ? *node : nullptr;
  }

  // The report handler reaches these two members through this. They are declared before app so
  // that they are destroyed after it.
  std::vector<json::value> reports;
  std::mutex reports_mutex;
  App app{tolvek::test::fixture_context(), AppOptions{false, 2}};
  CommandTable table{{
      {"report", RunKind::sync,
       [this](CommandCall& c) {
         std::lock_guard lock(reports_mutex);
         // __call posts its arguments as application/json, so the payload holds a JSON value here;
         // std::get would throw for raw bytes.
         reports.push_back(std::get<json::value>(c.payload));
         c.reply.succeed(nullptr);
       }},
  }};
};

TEST_F(ServicesInWebView, PoppedUpMenuSendsTheChosenItemsToThePage) {
  auto window = open("main");
  ASSERT_TRUE(window);
  // Both items answer on channel 7, so only the ids in the messages tell them apart. A new
  // resource is answered as an array whose first element is its resource id, hence body[0] in the
  // later calls.
  auto built = page(window, R"JS(
    const menu = await __call("plugin:menu|new", { kind: "Menu", options: { id: "context" } });
    const hello = await __call("plugin:menu|new", { kind: "MenuItem", options: { id: "hello", text: "Hello", accelerator: "CmdOrCtrl+H" }, handler: "__CHANNEL__:7" });
    const pin = await __call("plugin:menu|new", { kind: "Check", options: { id: "pin", text: "Pin" }, handler: "__CHANNEL__:7" });
    const append = await __call("plugin:menu|append", { rid: menu.body[0], kind: "Menu", items: [[hello.body[0], "MenuItem"], [pin.body[0], "Check"]] });
    const popup = await __call("plugin:menu|popup", { rid: menu.body[0], kind: "Menu", at: { x: 20, y: 20 } });
    __call("report", { menu: menu.body, pin: pin.body, append, popup });
  )JS");
  ASSERT_TRUE(built.is_object());
  EXPECT_EQ(built.at("append").at("status"), 200);
  EXPECT_EQ(built.at("popup"), (json::value{{"status", 200}, {"body", nullptr}}));
  auto menu = menu_node(built.at("menu").at(0));
  ASSERT_TRUE(menu);
  GtkWidget* shown = last_native_menu(*menu);
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(run_until([&] { return gtk_widget_get_mapped(shown) != 0; }));
  auto items = items_of(shown);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), "Hello");
  ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
  // Activating the widgets stands in for a user's choice, without a pointer. For the check item
  // GTK also flips the state, so "pin", created unchecked, is expected to read as checked
  // afterwards.
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
  gtk_menu_popdown(GTK_MENU(shown));

  // The check item's new state is the menu's state, and a changed text shows at the next opening.
  auto chosen = page(window, R"JS(
    await __until(() => __on(7).length >= 2);
    const checked = await __call("plugin:menu|is_checked", { rid: )JS" + json::serialize(built.at("pin").at(0)) + R"JS(, kind: "Check" });
    __call("report", { chosen: __on(7), checked: checked.body });
  )JS");
  EXPECT_EQ(chosen.at("chosen"), (json::array{"hello", "pin"}));
  EXPECT_EQ(chosen.at("checked"), true);
}

TEST_F(ServicesInWebView, TrayIconClicksAndMenuReachThePage) {
  auto window = open("main");
  ASSERT_TRUE(window);
  // The image is 16 × 16 pixels of 4 bytes, 1024 values in all. The last two tray calls are meant
  // to fail: one reuses the id "main-tray", the other asks for a template icon.
  auto built = page(window, R"JS(
    const menu = await __call("plugin:menu|new", { kind: "Menu" });
    const quit = await __call("plugin:menu|new", { kind: "MenuItem", options: { id: "show", text: "Show" }, handler: "__CHANNEL__:3" });
    await __call("plugin:menu|append", { rid: menu.body[0], kind: "Menu", items: [[quit.body[0], "MenuItem"]] });
    const pixels = await __call("plugin:image|new", { rgba: new Array(16 * 16 * 4).fill(200), width: 16, height: 16 });
    const tray = await __call("plugin:tray|new", { options: { id: "main-tray", tooltip: "Tolvek", icon: pixels.body, menu: [menu.body[0], "Menu"] }, handler: "__CHANNEL__:4" });
    const again = await __call("plugin:tray|new", { options: { id: "main-tray" } });
    const template = await __call("plugin:tray|new", { options: { id: "other", iconAsTemplate: true } });
    const found = await __call("plugin:tray|get_by_id", { id: "main-tray" });
    __call("report", { menu: menu.body, tray, again, template, found: found.body });
  )JS");
  ASSERT_TRUE(built.is_object());
  ASSERT_EQ(built.at("tray").at("status"), 200) << json::serialize(built);
  EXPECT_EQ(built.at("tray").at("body").at(1), "main-tray");
  EXPECT_EQ(built.at("found"), built.at("tray").at("body").at(0));
  EXPECT_EQ(built.at("again").at("body"), "a tray icon with the id main-tray exists already");
  EXPECT_NE(std::string(built.at("template").at("body").as_string()).find("not supported"), std::string::npos);

  auto tray = resource_table(app)->get<TrayResource>(static_cast<ResourceId>(built.at("found").to_number<std::uint64_t>()));
  ASSERT_TRUE(tray);
  auto* icon = static_cast<GObject*>((*tray)->icon->native_icon());
  // The signals are emitted on the icon itself, so no tray area or pointer is needed. The first
  // carries button 3 and a time, as its handlers expect, and must come before last_native_menu()
  // below, since nothing else in this test opens the menu. The page should see them in this order,
  // as a Right click and then a Left one.
  g_signal_emit_by_name(icon, "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
  g_signal_emit_by_name(icon, "activate");
  auto menu = menu_node(built.at("menu").at(0));
  ASSERT_TRUE(menu);
  GtkWidget* shown = last_native_menu(*menu);
  ASSERT_NE(shown, nullptr);
  auto items = items_of(shown);
  ASSERT_EQ(items.size(), 1u);
  gtk_menu_popdown(GTK_MENU(shown));
  gtk_menu_item_activate(GTK_MENU_ITEM(items[0]));

  auto clicked = page(window, R"JS(
    await __until(() => __on(4).length >= 2 && __on(3).length >= 1);
    const removed = await __call("plugin:tray|remove_by_id", { id: "main-tray" });
    const gone = await __call("plugin:tray|get_by_id", { id: "main-tray" });
    const refused = await __call("plugin:tray|set_tooltip", { rid: )JS" + json::serialize(built.at("found")) + R"JS(, tooltip: "x" });
    __call("report", { clicks: __on(4), items: __on(3), removed: removed.status, gone: gone.body, refused: refused.status });
  )JS");
  EXPECT_EQ(clicked.at("clicks"), (json::array{json::object{{"type", "Click"}, {"id", "main-tray"}, {"button", "Right"}},
                                               json::object{{"type", "Click"}, {"id", "main-tray"}, {"button", "Left"}}}));
  EXPECT_EQ(clicked.at("items"), json::array{"show"});
  EXPECT_EQ(clicked.at("removed"), 200);
  EXPECT_TRUE(clicked.at("gone").is_null());
  // Removing the icon by its id also ends the resource id the page still holds, so set_tooltip
  // with it is refused.
  EXPECT_EQ(clicked.at("refused"), 400);
}

TEST_F(ServicesInWebView, EventSubscriptionsThroughTheCore) {
  auto main = open("main");
  auto settings = open("settings");
  ASSERT_TRUE(main && settings);
  auto listening = page(main, R"JS(
    const ping = await __call("plugin:event|listen", { event: "ping", handler: "__CHANNEL__:9" });
    const pong = await __call("plugin:event|listen", { event: "pong", handler: "__CHANNEL__:10" });
    __call("report", { ping: ping.body, pong: pong.body, status: ping.status });
  )JS");
  ASSERT_TRUE(listening.is_object());
  ASSERT_EQ(listening.at("status"), 200) << json::serialize(listening);
  EXPECT_EQ(app.listener_count(), 2u);

  app.emit("ping", json::value(1));
  app.emit_to("settings", "ping", json::value(2));  // not main's page: its subscription stays quiet
  app.emit_to("main", "ping", json::value(3));
  auto first = page(main, R"JS(
    await __until(() => __on(9).length >= 2);
    await __call("plugin:event|unlisten", { event: "ping", eventId: )JS" + json::serialize(listening.at("ping")) + R"JS( });
    __call("report", { ping: __on(9).map((e) => e.payload), event: __on(9)[0].event, source: __on(9)[0].source });
  )JS");
  // Value 1 went to all windows and 3 to main alone. Had 2 leaked into main, it would have arrived
  // before 3 and the list would begin with 1, 2.
  EXPECT_EQ(first.at("ping"), (json::array{1, 3}));
  EXPECT_EQ(first.at("event"), "ping");
  EXPECT_EQ(first.at("source"), "core");

  // After unlisten nothing more arrives: pong, sent later, is the barrier.
  app.emit("ping", json::value(4));
  app.emit("pong", json::value(5));
  auto second = page(main, R"JS(
    await __until(() => __on(10).length >= 1);
    __call("report", { ping: __on(9).length, pong: __on(10).map((e) => e.payload) });
  )JS");
  // The count is still the 2 messages received before unlisten, so value 4 did not arrive.
  EXPECT_EQ(second.at("ping"), 2);
  EXPECT_EQ(second.at("pong"), json::array{5});

  // Application events reach the channels registered for them until they are removed.
  auto registered = page(main, R"JS(
    const added = await __call("plugin:app|register_listener", { event: "back-button", handler: "__CHANNEL__:11" });
    const bad = await __call("plugin:app|register_listener", { event: "no spaces", handler: "__CHANNEL__:12" });
    __call("report", { added: added.status, bad: bad.status });
  )JS");
  EXPECT_EQ(registered.at("added"), 200);
  EXPECT_EQ(registered.at("bad"), 400);
  app.emit_app_event("back-button", json::value("first"));
  auto removed = page(main, R"JS(
    await __until(() => __on(11).length >= 1);
    const removed = await __call("plugin:app|remove_listener", { event: "back-button", channelId: 11 });
    const again = await __call("plugin:app|remove_listener", { event: "back-button", channelId: 11 });
    __call("report", { got: __on(11), removed: removed.status, again: again.status });
  )JS");
  EXPECT_EQ(removed.at("got"), json::array{"first"});
  EXPECT_EQ(removed.at("removed"), 200);
  // Removing a listener twice is an error, not a silent success.
  EXPECT_EQ(removed.at("again"), 400);
  app.emit_app_event("back-button", json::value("second"));
  // Pong is the barrier again. Channel 10 already holds the message with 5, so the script below
  // waits for a second one before it counts channel 11.
  app.emit("pong", json::value(6));
  auto after = page(main, R"JS(
    await __until(() => __on(10).length >= 2);
    __call("report", { got: __on(11).length });
  )JS");
  EXPECT_EQ(after.at("got"), 1);

  // A closed page's subscriptions go with it.
  main->destroy();
  EXPECT_TRUE(run_until([&] { return !app.window("main"); }));
  // The pong subscription was never ended by the page, so a count of zero shows that closing the
  // window removed it.
  EXPECT_EQ(app.listener_count(), 0u);
}

}  // namespace
