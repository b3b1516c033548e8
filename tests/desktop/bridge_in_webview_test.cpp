// The bridge inside real web views on a private display: pages of the fixture table call commands
// through ipc://, channel messages keep their order, events reach all windows or one, and window
// operations work from other threads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <filesystem>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <boost/json.hpp>
#include <thread>

#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/ipc_request.hpp"
#include "desktop/json_pieces.hpp"
#include "desktop/gtk/native_window.hpp"
#include "desktop/website_data.hpp"
#include "desktop/fixture_assets.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace tolvek::desktop;
namespace json = boost::json;

// Installs a receiver and a call helper in the page; reports go back through the "report" command.
constexpr const char* page_helpers = R"JS(
  window.__channel = [];
  window.__events = [];
  window.__TOLVEK_BRIDGE__ = {
    channel: (id, message) => window.__channel.push([id, message]),
    event: (e) => window.__events.push(e),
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
)JS";

// Each test gets its own App, command table and containers. The handlers in the table write what
// the pages send into reports, held and marks, and the test waits for those to change while it
// turns the main loop. The App is declared after the containers and the mutex, so it is destroyed
// before them, and a handler that still runs while the App goes finds them alive.
class BridgeInWebView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk_init_check returns false without a display, where gtk_init would end the process, so a
    // missing display shows as a failed assertion.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    mark_main_thread();
  }

  void SetUp() override {
    // The commands are added before any window is opened, so a page finds them from its first
    // call.
    EXPECT_TRUE(app.add_commands(table.entries()));
    add_core_framework_commands(app);
  }

  void TearDown() override {
    // The loop turns until no label is left, so the windows are gone before the fixture's members
    // are destroyed.
    for (const auto& label : app.window_labels()) app.window(label)->destroy();
    run_until([&] { return app.window_labels().empty(); });
  }

  // Spins the main loop until the condition holds.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return tolvek::test::run_main_loop_until(done, limit);
  }

  // Opens a window, waits for its page to load, then installs the helpers and sends a first
  // report. That report is entry 0 under the label, which is why tests wait for one report before
  // they go on and read their own from index 1. Returns null if the page did not load.
  std::shared_ptr<Window> open(const std::string& label, const std::string& url = "index.html") {
    auto window = tolvek::test::open_loaded_window(app, label, "Bridge " + label, url);
    if (!window) return nullptr;
    // Ready once the page's own inline script (allowed by its hash) has run.
    window->evaluate_script(std::string(page_helpers) + "window.__call('report', { label: '" + label +
                           "', ready: window.inline === 1 });");
    return window;
  }

  // The reports sent by the pages, by label.
  std::map<std::string, std::vector<json::value>> reports;
  // Guards reports, held and marks, which handlers fill while the test reads them. The helpers
  // below take it themselves and it is not recursive, so do not call them with it held.
  std::mutex reports_mutex;

  // Returns a copy, so the caller can look at it without the lock. A label that has sent nothing
  // gets an empty list.
  std::vector<json::value> reports_of(const std::string& label) {
    std::lock_guard lock(reports_mutex);
    return reports[label];
  }
  // The count is the total since the test began, not the number still to come: after open() has
  // given one report, a test waits for 2 to see its next one.
  bool wait_reports(const std::string& label, std::size_t count) {
    return run_until([&] { return reports_of(label).size() >= count; });
  }

  // Channels the "hold" command kept, in the order of the calls.
  std::vector<Channel> held;
  std::size_t held_count() {
    std::lock_guard lock(reports_mutex);
    return held.size();
  }
  // Returns a copy of the channel, so send() on it runs without the lock. An index past the end
  // throws std::out_of_range.
  Channel held_at(std::size_t i) {
    std::lock_guard lock(reports_mutex);
    return held.at(i);
  }

  // The "mark" calls, in the order they reached the command: "<label>:<step>", and the size of a
  // padding string when the call carried one.
  std::vector<std::pair<std::string, std::size_t>> marks;
  std::vector<std::pair<std::string, std::size_t>> marks_now() {
    std::lock_guard lock(reports_mutex);
    return marks;
  }

  // What the "pieces" command answers with.
  std::vector<JsonPiece> pieces = {{new_json_piece_tag(), std::make_shared<const std::string>(R"({"n":1})")},
                                   {new_json_piece_tag(), std::make_shared<const std::string>(R"({"n":2})")}};

  // The four workers matter to the tests that hold the pool: they must occupy exactly this many
  // threads, so change both together.
  App app{tolvek::test::fixture_context(), AppOptions{false, 4}};
  CommandTable table{{
      {"report", RunKind::sync,
       [this](CommandCall& c) {
         // Expects a JSON body: std::get throws for a raw one, and at() throws when the label is
         // missing.
         const auto& payload = std::get<json::value>(c.payload);
         std::lock_guard lock(reports_mutex);
         // Reports are filed under the label written in the payload, not under the window that
         // made the call, so a page script has to name itself correctly.
         reports[std::string(payload.at("label").as_string())].push_back(payload);
         c.reply.succeed(nullptr);
       }},
      {"stream", RunKind::async,
       [](CommandCall& c) {
         auto channel = channel_arg(c, "stream", "onProgress");
         // A bad channel value ends the call here with the error text as its answer, before the
         // count is read; the "__CHANNEL__:x" case takes this path.
         if (!channel) return c.reply.fail(channel.error());
         auto count = json_arg<std::uint32_t>(c, "stream", "count");
         if (!count) return c.reply.fail(count.error());
         // Sends 0 to count - 1 from a worker thread and answers afterwards. The answer and the
         // messages travel separately, so a page has to wait for the messages as well as for
         // "done".
         for (std::uint32_t i = 0; i < *count; ++i) channel->send(json::value(i));
         c.reply.succeed(json::value("done"));
       }},
      {"hold", RunKind::sync,
       [this](CommandCall& c) {
         auto channel = channel_arg(c, "hold", "onProgress");
         if (!channel) return c.reply.fail(channel.error());
         std::lock_guard lock(reports_mutex);
         // The channel is kept after the call has been answered, so a test can send on it later,
         // when its page may already be gone.
         held.push_back(*channel);
         c.reply.succeed(nullptr);
       }},
      {"bytes", RunKind::sync,
       [](CommandCall& c) {
         std::string all;
         // Covers each byte value once, including zero and bytes that are not valid UTF-8 in this
         // order, so treating the answer as text anywhere on the way would change it.
         for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
         c.reply.succeed_bytes(all);
       }},
      {"body_size", RunKind::sync,
       [](CommandCall& c) {
         // get_if gives null when the body arrived as JSON; the answer then says raw is false and
         // size is 0 instead of failing.
         const auto* raw = std::get_if<RawBytes>(&c.payload);
         const std::string* name = c.header("x-file-name");
         c.reply.succeed(json::value{{"raw", raw != nullptr},
                                     {"size", raw ? raw->bytes.size() : 0},
                                     {"name", name ? *name : std::string()}});
       }},
      {"mark", RunKind::sync,
       [this](CommandCall& c) {
         const auto& payload = std::get<json::value>(c.payload).as_object();
         // The padding is optional. Just its length is kept, so a call of 60 MiB does not leave a
         // second copy of its text in marks.
         const auto* pad = payload.if_contains("pad");
         std::lock_guard lock(reports_mutex);
         marks.emplace_back(std::string(payload.at("label").as_string()) + ":" +
                                std::string(payload.at("step").as_string()),
                            pad ? pad->as_string().size() : 0);
         c.reply.succeed(nullptr);
       }},
      {"pieces", RunKind::sync,
       [this](CommandCall& c) {
         // The pieces go between an opening and a closing text: with {"n":1} and {"n":2} the full
         // value reads {"list":[{"n":1},{"n":2}],"after":1}.
         c.reply.succeed_json_pieces(JsonPieces{"list", R"({"list":[)", pieces, R"(],"after":1})"});
       }},
      {"whoami", RunKind::sync,
       [](CommandCall& c) {
         auto window = window_arg(c, "whoami");
         if (!window) return c.reply.fail(window.error());
         // The label comes from the window the core ties to the call, not from anything the page
         // wrote in its arguments, so it shows whom the core takes the caller for.
         c.reply.succeed(json::value((*window)->label()));
       }},
  }};
};

TEST_F(BridgeInWebView, PageCallsCommandsAndChannelMessagesKeepTheirOrder) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  EXPECT_EQ(reports_of("main")[0].at("ready"), json::value(true));  // the hash-allowed inline script ran

  // The steps run one after another and end in a single report. The injected script has no allowed
  // hash, so it must not run. The srcdoc frame shares the page's origin, so the page can look into
  // its window and see that no key was placed there; it is examined once its document is complete,
  // as an earlier look would prove nothing.
  window->evaluate_script(R"JS((async () => {
    const stream = await window.__call("stream", { onProgress: "__CHANNEL__:7", count: 300 });
    await window.__until(() => window.__channel.length >= 300);
    const who = await window.__call("whoami", {});
    const unknown = await window.__call("no_such_command", {});
    const bad = await window.__call("stream", { onProgress: "__CHANNEL__:x", count: 1 });
    const injected = document.createElement("script");
    injected.textContent = "window.injectedRan = true;";
    document.head.appendChild(injected);
    const frame = document.createElement("iframe");
    frame.srcdoc = "<p>inner</p>";
    document.body.appendChild(frame);
    await window.__until(() => frame.contentDocument && frame.contentDocument.readyState === "complete");
    window.__call("report", { label: "main", stream, who, unknown, bad, channel: window.__channel,
                              injectedRan: window.injectedRan === true,
                              frameHasKey: frame.contentWindow.__TOLVEK_IPC__ !== undefined });
  })();)JS");
  ASSERT_TRUE(wait_reports("main", 2));
  const json::object report = reports_of("main")[1].as_object();
  EXPECT_EQ(report.at("stream"), (json::value{{"status", 200}, {"body", "done"}}));
  EXPECT_EQ(report.at("who"), (json::value{{"status", 200}, {"body", "main"}}));
  EXPECT_EQ(report.at("unknown"), (json::value{{"status", 400}, {"body", "Command no_such_command not found"}}));
  EXPECT_EQ(report.at("bad").at("body"),
            json::value("invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"));
  const auto& channel = report.at("channel").as_array();
  ASSERT_EQ(channel.size(), 300u);
  // Message i must be [7, i], from [7, 0] to [7, 299]: 7 is the id in "__CHANNEL__:7". A lost,
  // doubled or swapped message stops the test at the first index that differs.
  for (std::size_t i = 0; i < channel.size(); ++i)
    ASSERT_EQ(channel[i], (json::array{7, static_cast<std::uint64_t>(i)})) << i;
  EXPECT_EQ(report.at("injectedRan"), json::value(false));
  EXPECT_EQ(report.at("frameHasKey"), json::value(false));
}

// A channel belongs to the page that made it: once that page is reloaded or left, delivery to it
// fails as it does once the window is closed, and nothing reaches the next page under its id; the
// next page's own channel with the same id works.
TEST_F(BridgeInWebView, DeliveryToAChannelOfAPageThatIsGoneFails) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  // The window's load handler shares ownership of the counter, so it stays valid even if the
  // handler is called after this test body has returned, as during TearDown.
  auto loads = std::make_shared<std::atomic<int>>(0);
  window->on_page_load([loads](bool finished, const std::string&) {
    if (finished) ++*loads;
  });
  // Holds a channel of the page now shown and sends it `text`; the page reports what it received.
  const auto hold_and_send = [&](const std::string& text, std::size_t reports) {
    // The number held so far is also the index the new channel will get: with one held, the next
    // is held_at(1).
    const std::size_t before = held_count();
    // A load gives the page a new window object, so the helpers are installed again each time;
    // this also starts with an empty __channel. The id is 3 on each page on purpose, so that a
    // message for an old page would show up in the new one.
    window->evaluate_script(std::string(page_helpers) + "window.__call('hold', { onProgress: '__CHANNEL__:3' });");
    if (!run_until([&] { return held_count() == before + 1; })) return false;
    if (!held_at(before).send(json::value(text))) return false;
    window->evaluate_script("(async () => { await window.__until(() => window.__channel.length >= 1);"
                            " window.__call('report', { label: 'main', channel: window.__channel }); })();");
    return wait_reports("main", reports);
  };
  const auto load_and_wait = [&](const std::string& script) {
    // The count is read before the script runs, so a load that finishes quickly is not missed.
    const int before = loads->load();
    window->evaluate_script(script);
    return run_until([&] { return loads->load() > before; });
  };

  ASSERT_TRUE(hold_and_send("first page", 2));
  EXPECT_EQ(reports_of("main")[1].at("channel"), (json::array{json::array{3, "first page"}}));

  ASSERT_TRUE(load_and_wait("location.reload();"));
  // Channel 0 belongs to the page before the reload, so sending on it must fail even though the
  // window is still open.
  EXPECT_FALSE(held_at(0).send(json::value("to the reloaded page")));
  ASSERT_TRUE(hold_and_send("second page", 3));
  // The page reports its full list, so a message that slipped through from the old channel would
  // appear as a second entry and fail the comparison.
  EXPECT_EQ(reports_of("main")[2].at("channel"), (json::array{json::array{3, "second page"}}));

  ASSERT_TRUE(load_and_wait("location.href = '/about';"));
  EXPECT_FALSE(held_at(1).send(json::value("to the page left")));
  ASSERT_TRUE(hold_and_send("third page", 4));
  EXPECT_EQ(reports_of("main")[3].at("channel"), (json::array{json::array{3, "third page"}}));

  window->destroy();
  // Once the window is gone from the App, channel 2 has neither page nor window, and the send
  // below must report failure.
  ASSERT_TRUE(run_until([&] { return !app.window("main"); }));
  EXPECT_FALSE(held_at(2).send(json::value("to the closed window")));
}

TEST_F(BridgeInWebView, ABinaryAnswerReachesThePageAsItsBytes) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  // Fetches directly because __call parses the answer as JSON; arrayBuffer() gives the bytes
  // without any text decoding.
  window->evaluate_script(R"JS((async () => {
    const r = await fetch("ipc://localhost/bytes", { method: "POST",
      headers: { "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key }, body: "{}" });
    const bytes = Array.from(new Uint8Array(await r.arrayBuffer()));
    window.__call("report", { label: "main", status: r.status, type: r.headers.get("Content-Type"), bytes });
  })();)JS");
  ASSERT_TRUE(wait_reports("main", 2));
  const json::object report = reports_of("main")[1].as_object();
  EXPECT_EQ(report.at("status"), json::value(200));
  EXPECT_EQ(report.at("type"), json::value("application/octet-stream"));
  const auto& bytes = report.at("bytes").as_array();
  ASSERT_EQ(bytes.size(), 256u);
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], json::value(i)) << i;
}

TEST_F(BridgeInWebView, APiecedAnswerLeavesOutWhatThePageHoldsAndComesWholeToAPageThatHoldsNothing) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  // fmt fills the one single pair of braces with the tag of the second piece; doubled braces come
  // out as single ones in the script. The page claims to hold that piece and 999, which matches no
  // piece of this answer. The second call sends no such header at all.
  window->evaluate_script(fmt::format(R"JS((async () => {{
    const call = async (held) => {{
      const headers = {{ "Content-Type": "application/json", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key }};
      if (held !== null) headers["Tolvek-Held-Pieces"] = held;
      const r = await fetch("ipc://localhost/pieces", {{ method: "POST", headers, body: "{{}}" }});
      return {{ status: r.status, type: r.headers.get("Content-Type"), body: JSON.parse(await r.text()) }};
    }};
    window.__call("report", {{ label: "main", some: await call("{},999"), none: await call(null) }});
  }})();)JS", pieces[1].tag));
  ASSERT_TRUE(wait_reports("main", 2));
  const json::object report = reports_of("main")[1].as_object();
  const json::object& some = report.at("some").as_object();
  EXPECT_EQ(some.at("status"), json::value(200));
  EXPECT_EQ(some.at("type"), json::value(kPiecedJsonType));
  // "held" lists positions, not tags: the page has the piece at index 1, so null stands in its
  // place, while "tags" still names both pieces so the page can put its own copy back.
  EXPECT_EQ(some.at("body"), json::parse(fmt::format(R"({{"key":"list","tags":[{},{}],"held":[1],)"
                                                       R"("value":{{"list":[{{"n":1}},null],"after":1}}}})",
                                                       pieces[0].tag, pieces[1].tag)));
  const json::object& none = report.at("none").as_object();
  EXPECT_EQ(none.at("type"), json::value(kPiecedJsonType));
  EXPECT_EQ(none.at("body").at("held"), json::array());
  EXPECT_EQ(none.at("body").at("value"), json::parse(R"({"list":[{"n":1},{"n":2}],"after":1})"));
}

TEST_F(BridgeInWebView, RawBodiesArriveWithTheirHeadersAndStopOneBytePastTheDocumentLimit) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  // Sends 1000 bytes, then 5242880 (5 MiB, the limit itself), then 7340032. The file name is
  // percent-encoded by the page and reaches the command still encoded, with %20 for the space.
  window->evaluate_script(R"JS((async () => {
    const send = async (size) => {
      const r = await fetch("ipc://localhost/body_size", { method: "POST",
        headers: { "Content-Type": "application/octet-stream", "Tolvek-Invoke-Key": window.__TOLVEK_IPC__.key,
                   "X-File-Name": encodeURIComponent("report Q1.pdf") },
        body: new Uint8Array(size) });
      return JSON.parse(await r.text());
    };
    window.__call("report", { label: "main", small: await send(1000), limit: await send(5242880),
                              big: await send(7 * 1024 * 1024) });
  })();)JS");
  ASSERT_TRUE(wait_reports("main", 2));
  const json::object report = reports_of("main")[1].as_object();
  EXPECT_EQ(report.at("small"), (json::value{{"raw", true}, {"size", 1000}, {"name", "report%20Q1.pdf"}}));
  EXPECT_EQ(report.at("limit").at("size"), json::value(5242880));
  // The 7 MiB body arrives as 5242880 + 1 bytes: the extra byte is what distinguishes a body over
  // the limit from one that just meets it.
  EXPECT_EQ(report.at("big").at("size"), json::value(5242881));
}

TEST_F(BridgeInWebView, EventsReachAllWindowsOrOnlyTheTarget) {
  auto main = open("main");
  auto second = open("second", "/about");
  ASSERT_TRUE(main && second);
  ASSERT_TRUE(wait_reports("main", 1));
  ASSERT_TRUE(wait_reports("second", 1));

  app.emit_to("second", "only-second", json::value(1));
  // Sent second on purpose: the pages wait for "everyone" before they report, so with delivery in
  // order an "only-second" that wrongly went to the main window would already be in its list.
  app.emit("everyone", json::value(2));
  const std::string report = R"JS((async () => {
    await window.__until(() => window.__events.some((e) => e.event === "everyone"));
    window.__call("report", { label: window.__TOLVEK_IPC__.label, events: window.__events });
  })();)JS";
  main->evaluate_script(report);
  second->evaluate_script(report);
  ASSERT_TRUE(wait_reports("main", 2));
  ASSERT_TRUE(wait_reports("second", 2));
  const json::array to_main = reports_of("main")[1].at("events").as_array();
  const json::array to_second = reports_of("second")[1].at("events").as_array();
  ASSERT_EQ(to_main.size(), 1u);
  EXPECT_EQ(to_main[0].at("event"), json::value("everyone"));
  // Events emitted by the application carry "core" as their source; one emitted by a page carries
  // its window's label, as checked further down.
  EXPECT_EQ(to_main[0].at("source"), json::value("core"));
  ASSERT_EQ(to_second.size(), 2u);
  EXPECT_EQ(to_second[0].at("event"), json::value("only-second"));
  EXPECT_EQ(to_second[0].at("payload"), json::value(1));
  EXPECT_EQ(to_second[1].at("payload"), json::value(2));

  // A page's emit_to reaches the target with the emitting window as the source.
  main->evaluate_script(R"JS(window.__call("plugin:event|emit_to", { target: "second", event: "from-main", payload: "hi" });)JS");
  // The script may run before or after the event arrives: __until checks at once and then every 10
  // ms, so both orders end in the third report.
  second->evaluate_script(R"JS((async () => {
    await window.__until(() => window.__events.some((e) => e.event === "from-main"));
    window.__call("report", { label: "second", event: window.__events.find((e) => e.event === "from-main") });
  })();)JS");
  ASSERT_TRUE(wait_reports("second", 3));
  EXPECT_EQ(reports_of("second")[2].at("event").at("source"), json::value("main"));
  EXPECT_EQ(reports_of("second")[2].at("event").at("payload"), json::value("hi"));
}

TEST_F(BridgeInWebView, WindowOperationsWorkFromOtherThreads) {
  auto window = open("main");
  ASSERT_TRUE(window);
  std::atomic<bool> finished{false};
  std::string title;
  // Both flags start as true, the opposite of what is expected, so a query that never ran cannot
  // pass.
  bool decorated = true;
  bool visible = true;
  std::thread worker([&] {
    window->set_title("Renamed");
    title = window->title();
    window->set_decorations(false);
    decorated = window->is_decorated();
    window->hide();
    visible = window->is_visible();
    finished = true;
  });
  // The main loop has to turn while the thread works, as window calls from another thread may need
  // it to finish; joining first could block both threads. The plain variables are read after the
  // join, which makes the thread's writes visible here.
  EXPECT_TRUE(run_until([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(title, "Renamed");
  EXPECT_FALSE(decorated);
  EXPECT_FALSE(visible);
  EXPECT_EQ(window->page_uri(), "tolvek-app://localhost/index.html");
  EXPECT_FALSE(available_monitors().empty());

  // A close request can be kept back by the handler; destroy always closes.
  window->on_close_requested([] { return true; });
  window->close();
  // The condition never holds and the limit is zero, so this comes back at once instead of waiting
  // for a close that must not happen. Its false result is expected and not checked.
  run_until([] { return false; }, std::chrono::seconds(0));
  EXPECT_TRUE(app.window("main"));
  window->destroy();
  EXPECT_TRUE(run_until([&] { return !app.window("main"); }));
}

TEST_F(BridgeInWebView, TheBareOriginServesTheIndexWithItsBridge) {
  // The address has no path, so the ready report shows that the index page was served and that its
  // inline script was allowed there too.
  auto window = open("main", "tolvek-app://localhost");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  EXPECT_EQ(reports_of("main")[0].at("ready"), json::value(true));
}

TEST_F(BridgeInWebView, AnOversizedBodyIsRefusedAndTheBridgeGoesOn) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  window->evaluate_script("(async () => {"
                          "  const r = await fetch('ipc://localhost/report', { method: 'POST',"
                          "    headers: { 'Content-Type': 'application/json', 'Tolvek-Invoke-Key': window.__TOLVEK_IPC__.key },"
                          "    body: new Uint8Array(" +
                          std::to_string(max_ipc_body_bytes + 1) +
                          ").fill(32) });"
                          "  const refused = { status: r.status, body: JSON.parse(await r.text()) };"
                          "  const half = await fetch('ipc://localhost/report', { method: 'POST',"
                          "    headers: { 'Content-Type': 'application/json', 'Tolvek-Invoke-Key': window.__TOLVEK_IPC__.key },"
                          "    body: '{\"label\":\"main\",\"note\":\"\\\\ud83d\"}' });"
                          "  const unreadable = { status: half.status, body: JSON.parse(await half.text()) };"
                          "  window.__call('report', { label: 'main', refused, unreadable });"
                          "})();");
  ASSERT_TRUE(wait_reports("main", 2));
  const json::value refused = reports_of("main")[1].at("refused");
  EXPECT_EQ(refused.at("status"), json::value(413));
  EXPECT_EQ(refused.at("body"), json::value(ipc_body_too_large_message));
  // A body the reader refuses is named as such, apart from any command's own refusal.
  const json::value unreadable = reports_of("main")[1].at("unreadable");
  EXPECT_EQ(unreadable.at("status"), json::value(400));
  EXPECT_TRUE(std::string_view(unreadable.at("body").as_string()).starts_with(ipc_body_malformed_prefix))
      << unreadable.at("body");
  EXPECT_EQ(reports_of("main").size(), 2u);  // the half-pair call never reached the command
}

// Holds every thread of a worker pool until opened (at the latest when it goes).
class HeldWorkers {
 public:
  // Each job blocks one thread until open(), so as many jobs as the pool has threads occupy it
  // fully. The jobs use this object's mutex and flag through this, so it must stay alive while
  // they run.
  HeldWorkers(WorkerPool& pool, std::size_t threads) : pool_(pool.executor()) {
    for (std::size_t i = 0; i < threads; ++i)
      pool_.spawn([this] {
        std::unique_lock lock(mutex_);
        // Counted up and never down, under the lock. A held thread cannot take a second job, so
        // once the count equals the number of threads, all of them are occupied.
        ++holding_;
        opened_.wait(lock, [this] { return open_; });
      });
  }
  // Opens the gate even when a failed assertion leaves the test early; otherwise the jobs would
  // keep the application's workers blocked. A second open() after an explicit one changes nothing.
  ~HeldWorkers() { open(); }
  std::size_t holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  void open() {
    {
      // The flag is set under the lock so that a job cannot check it, find it false and then miss
      // the notification before it sleeps.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::size_t holding_ = 0;
  bool open_ = false;
  // Declared last and so destroyed first, while the mutex and condition variable its jobs use
  // still exist.
  WorkerPool pool_;  // the same threads, counted apart from the application's own tasks
};

// A 60 MiB body is read through the main loop and parsed on a worker: while its parse waits for a
// worker, another window's call is answered, and the call its page sent after it waits its turn.
TEST_F(BridgeInWebView, ALargeBodyLeavesTheMainLoopFreeAndKeepsItsPagesOrder) {
  auto main = open("main");
  auto second = open("second");
  ASSERT_TRUE(main && second);
  ASSERT_TRUE(wait_reports("main", 1));
  ASSERT_TRUE(wait_reports("second", 1));
  HeldWorkers held(app.workers(), 4);  // the fixture's application object runs four workers
  ASSERT_TRUE(run_until([&] { return held.holding() == 4; }));
  // The held jobs are counted on HeldWorkers' own pool object, so the application's pool counts as
  // idle although its four threads are blocked. Without this the wait below for a busy pool would
  // prove nothing.
  ASSERT_TRUE(app.workers().idle());

  constexpr std::size_t pad = 60u << 20;
  // Both calls are started without awaiting the first, so the small one could overtake the large
  // one if the bridge did not keep the page's order.
  main->evaluate_script("(() => { const pad = 'x'.repeat(" + std::to_string(pad) +
                        ");"
                        "  window.__call('mark', { label: 'main', step: 'large', pad });"
                        "  window.__call('mark', { label: 'main', step: 'after large' });"
                        "})();");
  // The body is read whole and its parse is waiting for a worker.
  ASSERT_TRUE(run_until([&] { return !app.workers().idle(); }));
  second->evaluate_script("window.__call('mark', { label: 'second', step: 'meanwhile' });");
  // "mark" is a sync command with a small body, so it is answered with no worker free. The list
  // must hold this one call: neither of the main page's calls may have reached the command yet.
  ASSERT_TRUE(run_until([&] { return !marks_now().empty(); }));
  EXPECT_EQ(marks_now(), (std::vector<std::pair<std::string, std::size_t>>{{"second:meanwhile", 0}}));

  held.open();
  ASSERT_TRUE(run_until([&] { return marks_now().size() == 3; }));
  // The large call comes before the one sent after it, and its recorded size of 62914560 shows
  // that the padding arrived complete.
  EXPECT_EQ(marks_now(), (std::vector<std::pair<std::string, std::size_t>>{
                             {"second:meanwhile", 0}, {"main:large", pad}, {"main:after large", 0}}));
}

// A call whose window closes while its body waits to be parsed reaches no command, and the bridge
// goes on for the other windows.
TEST_F(BridgeInWebView, ALargeCallOfAWindowClosedMeanwhileReachesNoCommand) {
  auto main = open("main");
  auto second = open("second");
  ASSERT_TRUE(main && second);
  ASSERT_TRUE(wait_reports("main", 1));
  ASSERT_TRUE(wait_reports("second", 1));
  HeldWorkers held(app.workers(), 4);
  ASSERT_TRUE(run_until([&] { return held.holding() == 4; }));

  main->evaluate_script("window.__call('mark', { label: 'main', step: 'large', pad: 'x'.repeat(" +
                        std::to_string(8u << 20) + ") });");
  // A busy pool means that the body has been read and its parse is queued, so the window is closed
  // at exactly that stage.
  ASSERT_TRUE(run_until([&] { return !app.workers().idle(); }));
  main->destroy();
  ASSERT_TRUE(run_until([&] { return !app.window("main"); }));
  held.open();
  // Idle again means that the queued parse has run its course, so a call that wrongly went on has
  // had its chance before the next step.
  ASSERT_TRUE(run_until([&] { return app.workers().idle(); }));

  second->evaluate_script("window.__call('mark', { label: 'second', step: 'after' });");
  ASSERT_TRUE(run_until([&] { return !marks_now().empty(); }));
  // The second window's call is the sole entry; a mark from the closed window would make the list
  // longer.
  EXPECT_EQ(marks_now(), (std::vector<std::pair<std::string, std::size_t>>{{"second:after", 0}}));
}

// The web storage lives in our own folders, private to the user, whatever the program's name.
TEST_F(BridgeInWebView, WebStorageFoldersArePrivate) {
  auto window = open("main");
  ASSERT_TRUE(window);
  ASSERT_TRUE(wait_reports("main", 1));
  // Writing to localStorage puts the storage to use before its folders are examined.
  window->evaluate_script("localStorage.setItem('probe', '1'); window.__call('report', { label: 'main' });");
  ASSERT_TRUE(wait_reports("main", 2));
  auto dirs = website_data_dirs();
  ASSERT_TRUE(dirs) << dirs.error();
  for (const auto& dir : {dirs->data, dirs->cache}) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder fails the directory
    // check.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
    // The mask takes in the set-id and sticky bits as well as the permissions, so the mode must be
    // exactly 0700 with none of them set.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

// A window opened after the readied web view was made takes it: its page gets its own key and label
// and talks to the core as that window; the next window without a spare gets a new view as before.
TEST_F(BridgeInWebView, AWindowTakesTheReadiedWebViewWithItsOwnKeyAndLabel) {
  auto main = open("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_reports("main", 1));
  prepare_spare_web_view(app, std::chrono::milliseconds(0));
  // The spare must exist before the next window opens, or that window would get a new view and the
  // test would miss the case it is for.
  ASSERT_TRUE(run_until([&] { return has_spare_web_view(app); }));

  auto second = open("second");
  ASSERT_TRUE(second);
  EXPECT_FALSE(has_spare_web_view(app));
  ASSERT_TRUE(wait_reports("second", 1));
  EXPECT_EQ(reports_of("second")[0].at("ready"), json::value(true));
  // Compares two sides: the label the page was given, under which the report is filed, and the
  // label the core finds for the caller. A spare that kept an identity of its own would fail one
  // or the other.
  second->evaluate_script(R"JS((async () => {
    const who = await window.__call("whoami", {});
    window.__call("report", { label: window.__TOLVEK_IPC__.label, who: who.body });
  })();)JS");
  ASSERT_TRUE(wait_reports("second", 2));
  EXPECT_EQ(reports_of("second")[1].at("who"), json::value("second"));

  auto third = open("third");
  ASSERT_TRUE(third);
  ASSERT_TRUE(wait_reports("third", 1));
  // The spare was used up by the second window, so the third must have a view of its own and not
  // share that one.
  EXPECT_NE(native_web_view(*third), native_web_view(*second));

  // Asked for again and left unused: the application object drops it when it goes.
  prepare_spare_web_view(app, std::chrono::milliseconds(0));
  ASSERT_TRUE(run_until([&] { return has_spare_web_view(app); }));
}

// A readied web view that no window takes is dropped with its web process once its time is up; one
// asked for again later is made anew, and a window that takes it in time ends its clock.
TEST_F(BridgeInWebView, AReadiedWebViewNoWindowTakesIsDroppedWhenItsTimeIsUp) {
  auto main = open("main");
  ASSERT_TRUE(main);
  ASSERT_TRUE(wait_reports("main", 1));
  prepare_spare_web_view(app, std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
  ASSERT_TRUE(run_until([&] { return has_spare_web_view(app); }));
  // No window was opened, so the spare can only go because its 1500 ms are over.
  ASSERT_TRUE(run_until([&] { return !has_spare_web_view(app); }));

  prepare_spare_web_view(app, std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
  ASSERT_TRUE(run_until([&] { return has_spare_web_view(app); }));
  auto second = open("second");
  ASSERT_TRUE(second);
  ASSERT_TRUE(wait_reports("second", 1));
  // The taken view outlives the time it had as a spare.
  prepare_spare_web_view(app, std::chrono::milliseconds(0), std::chrono::milliseconds(1500));
  ASSERT_TRUE(run_until([&] { return has_spare_web_view(app); }));
  // This spare was asked for after the second window took the earlier one, so its time ends later.
  // Once it has gone, a clock still running for the taken view would have run out too, and the
  // report below shows that the page is still alive.
  ASSERT_TRUE(run_until([&] { return !has_spare_web_view(app); }));
  second->evaluate_script(R"JS(window.__call("report", { label: "second", alive: true });)JS");
  ASSERT_TRUE(wait_reports("second", 2));
}

// Without a GPU render node WebKit's compositor would draw through a software OpenGL: the views
// paint on the CPU instead. With one, WebKit keeps its own choice.
TEST_F(BridgeInWebView, WithoutAGpuTheViewsPaintWithoutTheCompositor) {
  auto window = open("main");
  ASSERT_TRUE(window);
  bool gpu = false;
  std::error_code error;
  // Without /dev/dri the iterator sets the error, the loop body does not run and gpu stays false;
  // the error_code forms keep this from throwing.
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
    gpu = gpu || it->path().filename().string().starts_with("renderD");
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(native_web_view(*window)));
  // A new settings object holds WebKit's own defaults, so with a GPU the view is compared with
  // what this WebKit would choose rather than with a fixed policy. It is owned here and released
  // below, while the view's settings are borrowed.
  WebKitSettings* defaults = webkit_settings_new();
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            gpu ? webkit_settings_get_hardware_acceleration_policy(defaults) : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_unref(defaults);
}

}  // namespace
