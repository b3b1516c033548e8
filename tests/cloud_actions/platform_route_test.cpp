// The capture's platform route end to end, as the workspace drives it: a page in a real web view on
// the test's display captures the screen (or is given a capture), calls autopilot_cloud_input (or
// autopilot_regeneration_input), starts the cloud action on the fake platform with a progress
// channel, and hands the answer to autopilot_cloud_result, every call through ipc:// and the real
// dispatcher. The page's channel receives the waiting and delta messages; busy slots, cancels, a full
// queue, a running id, a closed page and answers that are no capture batch are answered as the
// workspace expects.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "autopilot/commands/autopilot_commands.hpp"
#include "autopilot/store/autopilot_store.hpp"
#include "cloud_action_fixture.hpp"
#include "context/context.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop/fixture_assets.hpp"
#include "os/text_fixture.hpp"
#include "providers/providers.hpp"

namespace tolvek::cloud_actions::test {
namespace {

// A capture answer as the model gives it: one task, a note title and a summary.
const std::string kBatch =
    R"({"status":"ok","tasks":[{"quiz":null,"question":"What is two plus two?","answer":"The answer is four.",)"
    R"("id":"t1","title":"Sum of two numbers","kind":"math"}],"noteTitle":"Simple arithmetic question",)"
    R"("summary":"The screen asks for a simple sum of two numbers.","ignoredRegions":[]})";

// The page's side: channel messages kept per channel id, and a call helper over ipc://.
constexpr const char* kPageHelpers = R"JS(
  if (!window.__call) {
    window.__channels = {};
    window.__TOLVEK_BRIDGE__ = {
      channel: (id, message) => (window.__channels[id] = window.__channels[id] || []).push(message),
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
  }
)JS";

// The workspace's cloud route for one request text: start, then the result check when the
// snapshot completed with a result. `input` is a script expression that gives the request text.
constexpr const char* kRouteScript = R"JS((async () => {{
  const input = await {input};
  const report = {{ tag: "{tag}", input }};
  if (input.status === 200) {{
    report.start = await window.__call("cloud_action_start", {{ owner: "{owner}",
      request: {{ id: "{id}", kind: "screen", session_id: null, text: input.body }},
      onProgress: "__CHANNEL__:{channel}" }});
    const snapshot = report.start.body;
    if (report.start.status === 200 && snapshot.status === "completed" && snapshot.result !== null)
      report.result = await window.__call("autopilot_cloud_result", {{ captureId: "{capture}", generationMs: null,
        result: snapshot.result, source: snapshot.source }});
  }}
  window.__call("report", report);
}})();)JS";

// Fixture that puts a real app, its web view and the command dispatcher in front of a fake
// platform. A test seeds or takes a capture, injects a script into the page and pumps the main
// loop until the page calls the extra command "report". Each report is stored under its tag, and
// the test reads its values from there. The tests share no platform, credentials or reports,
// because the constructor builds these anew for each.
class PlatformRoute : public ::testing::Test {
 protected:
  // gtk_init_check returns false when no display can be opened, where gtk_init would end the
  // process. The assertion then leaves the function before this thread is marked as the main one.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::mark_main_thread();
  }

  // Keeps the general fixture configuration and swaps in only the platform's plugin settings,
  // which carry the fake's address. The app under test therefore talks to the fake without any
  // other change.
  static config::GeneratedContext route_context(const std::string& supabase_url) {
    config::GeneratedContext context = tolvek::test::fixture_context();
    context.config.plugins = platform::test::platform_context(supabase_url).config.plugins;
    return context;
  }

  // The overrides for credentials, CA file and global handle are process-wide, so they are set
  // before the platform store is built and undone in the destructor. The data directory is emptied
  // first because settled answers are written there as files, and one left by an earlier test
  // would otherwise still be found. The stores are managed before the commands that work on them
  // are added.
  PlatformRoute() : app_(route_context(fake_.supabase_url()), desktop::AppOptions{false, 4}) {
    os::reset_credential_store_for_testing();
    os::set_credential_backend_factory(
        [this] { return std::make_unique<platform::test::ScriptedCredentials>(credentials_); });
    platform::set_platform_ca_file_for_testing(fake_.ca_file());
    platform::reset_global_app_handle_for_testing();
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir);
    std::error_code ignored;
    std::filesystem::remove_all(*dir, ignored);
    install_cloud_action_hooks();
    EXPECT_TRUE(platform::setup_platform_store(app_));
    EXPECT_TRUE(platform::register_platform_handles(app_));
    actions_ = app_.managed<CloudActionStore>();
    providers::start_byok_store(app_);
    app_.manage(std::make_shared<context::ContextPresetsStore>());
    autopilot_ = autopilot::make_autopilot_store(app_);
    app_.manage(autopilot_);

    // Signs the account in without a login in the page: the fake opens a session and its refresh
    // token is placed in the scripted credentials. The history owner entry names the same account,
    // kAccountA, which each route script also sends as the owner.
    auto tokens = fake_.open_session({kAccountA, "someone@example.test"});
    const std::string space = std::string(platform::test::kIdentifier) + ".auth.127.0.0.1";
    credentials_.entries[{space, std::string(platform::kRefreshTokenEntry)}] = tokens.refresh_token;
    credentials_.entries[{space, std::string(platform::kLocalHistoryOwnerEntry)}] = kAccountA;

    auto entries = autopilot::autopilot_commands();
    for (auto& entry : cloud_action_commands()) entries.push_back(std::move(entry));
    // The page's way back to the test, since evaluate_script gives no result here. The payload
    // must be an object with a string "tag"; a second report with the same tag replaces the first,
    // so waits that need fresh data must use a new tag.
    entries.push_back({"report", desktop::RunKind::sync, [this](desktop::CommandCall& c) {
                         const auto& payload = std::get<bj::value>(c.payload);
                         std::lock_guard lock(reports_mutex_);
                         reports_[std::string(payload.at("tag").as_string())] = payload;
                         c.reply.succeed(nullptr);
                       }});
    table_ = std::make_unique<desktop::CommandTable>(std::move(entries));
    EXPECT_TRUE(app_.add_commands(table_->entries()));
    desktop::add_core_framework_commands(app_);
  }

  // Teardown runs from the page inwards. Windows go first, and the main loop has to run for their
  // labels to disappear; then both pools are joined, so no job still uses the fixture's members
  // when they are destroyed. Only after that are the process-wide overrides cleared for the next
  // test.
  ~PlatformRoute() override {
    for (const auto& label : app_.window_labels()) app_.window(label)->destroy();
    tolvek::test::run_main_loop_until([&] { return app_.window_labels().empty(); });
    app_.workers().join();
    app_.blocking().join();
    platform::reset_global_app_handle_for_testing();
    platform::set_platform_ca_file_for_testing({});
    os::reset_credential_store_for_testing();
  }

  // Pumps the main loop while waiting, because the page, its ipc calls and their replies need it
  // to make progress. A plain sleep on this thread would hold up the very thing being waited for.
  // Callers take false to mean that the condition was not met.
  bool run_until(const std::function<bool()>& done) { return tolvek::test::run_main_loop_until(done); }

  // The workspace window with the helpers in its page.
  std::shared_ptr<desktop::Window> open_page() {
    // The label "main" is the one begin_route and channel look up later. The "ready" report is
    // sent through the helper just installed, so its arrival shows that both the script and the
    // ipc round trip work before a test relies on them.
    auto window = tolvek::test::open_loaded_window(app_, "main", "Workspace", "index.html");
    if (!window) return nullptr;
    window->evaluate_script(std::string(kPageHelpers) + "window.__call('report', { tag: 'ready' });");
    EXPECT_TRUE(run_until([&] { return report("ready").has_value(); }));
    return window;
  }

  // Places a capture straight into the store as the active one, so a test needs neither a screen
  // grab nor text recognition. Each line becomes one block with the same box, which leaves the
  // order of the lines as the only difference in layout.
  void seed_capture(const std::string& id, std::vector<std::string> lines) {
    autopilot::CaptureRecord record;
    record.id = id;
    record.captured_at = autopilot::Clock::now();
    record.mode = records::CaptureMode::screen_instant;
    for (auto& line : lines) record.blocks.push_back(records::OcrBlock{std::move(line), std::nullopt, {0, 0, 1, 0.1}});
    autopilot::store_active_capture(app_, *autopilot_, std::move(record));
  }

  // What is needed to follow one run: the tag finds its report, the id names the action on the
  // platform, and the channel number is the key under which the page collects that run's progress
  // messages.
  struct Route {
    std::string tag;
    std::string id;  // the action id
    int channel = 0;
  };
  // Runs the cloud route of a capture in the page, without waiting for it.
  Route begin_capture_route(const std::string& capture_id, std::optional<base::Uuid> id = std::nullopt) {
    // Doubled braces come out of fmt as single ones, giving a script expression whose promise the
    // route script awaits. The capture id is pasted in unescaped, so it must not contain quotes or
    // backslashes.
    const std::string input = fmt::format(
        R"(window.__call("autopilot_cloud_input", {{ captureId: "{}", projectId: "project-1", sessionHistory: [] }}))",
        capture_id);
    return begin_route(input, capture_id, id);
  }
  // Starts the script and returns at once; finish waits for the outcome. Without an id a random
  // version-4 one is made, and without a capture id the action id takes its place in the result
  // call.
  Route begin_route(const std::string& input, std::optional<std::string> capture_id = std::nullopt,
                    std::optional<base::Uuid> id = std::nullopt) {
    // Elements of a braced list are evaluated from left to right, so the increment happens before
    // serial_ is read for the channel. From 0 this gives "route-1" with channel 1. Polls in
    // channel use the same counter, so after one poll the next route is "route-3" with channel 3.
    Route route{fmt::format("route-{}", ++serial_), base::to_string(id ? *id : *base::new_uuid_v4()), serial_};
    app_.window("main")->evaluate_script(fmt::format(kRouteScript, fmt::arg("input", input), fmt::arg("tag", route.tag),
                                                     fmt::arg("owner", kAccountA), fmt::arg("id", route.id),
                                                     fmt::arg("channel", route.channel),
                                                     fmt::arg("capture", capture_id.value_or(route.id))));
    return route;
  }
  // A report that never comes is recorded as a failure and yields an empty object. A later at() on
  // that object throws, which ends the test there instead of comparing made-up values.
  bj::object finish(const Route& route) {
    EXPECT_TRUE(run_until([&] { return report(route.tag).has_value(); })) << route.tag;
    auto got = report(route.tag);
    return got ? got->as_object() : bj::object{};
  }

  // The messages the page's channel received so far, once at least `count` are in.
  bj::array channel(int id, std::size_t count) {
    bj::array seen;
    run_until([&] {
      // A fresh tag for every poll. Reports are never removed, so with a reused tag the inner wait
      // would end at once on the previous snapshot and new messages would be missed.
      const std::string tag = fmt::format("channel-{}", ++serial_);
      app_.window("main")->evaluate_script(
          fmt::format("window.__call('report', {{ tag: '{}', messages: window.__channels[{}] || [] }});", tag, id));
      // Returning true here ends the outer wait when the page no longer answers. The caller then
      // gets the last list seen, which may hold fewer than `count` messages, so tests check its
      // size themselves.
      if (!run_until([&] { return report(tag).has_value(); })) return true;
      seen = report(tag)->at("messages").as_array();
      return seen.size() >= count;
    });
    return seen;
  }

  // When the locked read yields no value the answer is false, so a store that cannot be read is
  // never taken for an idle one.
  bool nothing_runs() {
    return actions_->entries.with_locked([](const auto& entries) { return entries.empty(); }).value_or(false);
  }

  // Returns a copy made under the lock, so the caller can use it after the lock is released. The
  // entry stays in the map, and asking again for the same tag gives the same report.
  std::optional<bj::value> report(const std::string& tag) {
    std::lock_guard lock(reports_mutex_);
    auto it = reports_.find(tag);
    if (it == reports_.end()) return std::nullopt;
    return it->second;
  }

  // The stream of an action that announces itself, sends one delta and then neither ends nor fails.
  static void stall_after_first_delta(FakePlatform& fake) {
    fake.set_action_status("running");
    fake.set_action_stream([](const std::string& id, const bj::object&) {
      // The announced id is the one the fake hands to this callback, so the stream speaks of the
      // action that was started. The open connection after the delta leaves a cancel as the way
      // for a test to end it.
      auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                              FakePlatform::sse_event("delta", R"({"text":"Thinking"})")});
      answer.stall_after_body = true;
      return answer;
    });
  }

  // Members are built in this order and destroyed in reverse. The initializer of app_ asks fake_
  // for its address, so fake_ must stay above it; the fake and the credentials also outlive the
  // app that uses them.
  FakePlatform fake_;
  platform::test::CredentialKnobs credentials_;
  desktop::App app_;
  std::shared_ptr<CloudActionStore> actions_;
  std::shared_ptr<autopilot::AutopilotStore> autopilot_;
  std::unique_ptr<desktop::CommandTable> table_;
  // Guards reports_, which the report command writes and report() reads.
  std::mutex reports_mutex_;
  std::map<std::string, bj::value> reports_;
  // Shared by routes and channel polls, which keeps their tags and channel numbers unique within a
  // test.
  int serial_ = 0;
};

TEST_F(PlatformRoute, ACaptureIsAnsweredOnThePlatformWithItsProgressOnThePagesChannel) {
  ASSERT_TRUE(open_page());
  fake_.set_action_result(kBatch);
  seed_capture("capture-1", {"What is two plus two?", "Options: 3, 4"});
  const Route route = begin_capture_route("capture-1");
  const bj::object done = finish(route);

  ASSERT_EQ(done.at("input").at("status"), 200) << bj::serialize(done);
  const std::string input(done.at("input").at("body").as_string());
  ASSERT_EQ(done.at("start").at("status"), 200) << bj::serialize(done);
  EXPECT_EQ(done.at("start").at("body").at("id"), route.id.c_str());
  ASSERT_EQ(done.at("result").at("status"), 200) << bj::serialize(done);
  const bj::object& result = done.at("result").at("body").as_object();
  EXPECT_EQ(result.at("captureId"), "capture-1");
  EXPECT_EQ(result.at("noteTitle"), "Simple arithmetic question");
  EXPECT_EQ(result.at("tasks").as_array().at(0).at("answer"), "The answer is four.");
  EXPECT_EQ(result.at("analysisSource"), (bj::object{{"provider", "openai"}, {"model", "fake-model"}}));

  // The platform got the capture's input as the request text, and the page the streamed answer.
  bj::object sent;
  // Keeps the last matching request. If no start was posted, `sent` stays empty and the at() below
  // throws, so the test cannot pass without a request.
  for (const auto& r : fake_.requests())
    if (r.method == "POST" && r.target == kStartRoute) sent = bj::parse(r.body).as_object();
  EXPECT_EQ(sent.at("text"), input.c_str());
  EXPECT_EQ(sent.at("kind"), "screen");
  EXPECT_NE(input.find("Options: 3, 4"), std::string::npos);
  const bj::array progress = channel(route.channel, 1);
  // The whole batch arrives as a single delta, so exactly one message is expected, with no waiting
  // message before it because the platform was not busy.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], (bj::object{{"type", "delta"}, {"id", route.id}, {"text", kBatch}, {"reset", false}}));

  // The capture was consumed by its input; the settled answer is kept for a later get.
  const Route again = begin_capture_route("capture-1");
  EXPECT_EQ(finish(again).at("input").at("body"), "CAPTURE_NOT_AVAILABLE");
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir);
  // The file is named after the action id and lies in the directory of the owning account.
  EXPECT_TRUE(std::filesystem::exists(cloud_actions_dir(*dir, *base::parse_uuid(kAccountA)) / (route.id + ".json")));
}

TEST_F(PlatformRoute, TheTextOnScreenIsCapturedReadAndAnsweredOnThePlatform) {
  // The question, in another program's window on the display.
  auto image = tolvek::test::render_text_image("What is two plus two?");
  ASSERT_TRUE(image) << image.error();
  const std::string png = (std::filesystem::temp_directory_path() / "route-question.png").string();
  ASSERT_TRUE(tolvek::test::write_png(*image, png));
  // argv holds pointers into these strings, so the vector must stay alive and unchanged until the
  // spawn. The list ends with a null pointer, as posix_spawnp requires, and the program is looked
  // up on PATH.
  std::vector<std::string> args = {"display", "-geometry", "+40+40", png};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t viewer = 0;
  ASSERT_EQ(posix_spawnp(&viewer, "display", nullptr, nullptr, argv.data(), environ), 0);
  // Ends the viewer on every way out, including a failed ASSERT, which returns early; waitpid then
  // reaps it so no zombie remains. It is created only after the spawn has been checked, because
  // kill with pid 0 would signal the test's own process group.
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{viewer};

  ASSERT_TRUE(open_page());
  fake_.set_action_result(kBatch);
  // The page captures until the viewer has mapped its window and the text is read.
  app_.window("main")->evaluate_script(R"JS((async () => {
    let captured;
    for (let i = 0; i < 200; i++) {
      captured = await window.__call("autopilot_capture_content", { captureMode: "screenInstant", captureWindow: "main" });
      if (captured.status !== 200 || (captured.body.recognizedText || "").includes("two plus two")) break;
    }
    window.__call("report", { tag: "captured", captured });
  })();)JS");
  // The script stops early on an error status as well as on success, and after 200 tries it
  // reports the last capture whatever it holds. The status is checked next, and the text itself
  // only in the request sent to the platform.
  ASSERT_TRUE(run_until([&] { return report("captured").has_value(); }));
  const bj::value captured = report("captured")->at("captured");
  ASSERT_EQ(captured.at("status"), 200) << bj::serialize(captured);
  const std::string capture_id(captured.at("body").at("captureId").as_string());

  const Route route = begin_capture_route(capture_id);
  const bj::object done = finish(route);
  ASSERT_EQ(done.at("result").at("status"), 200) << bj::serialize(done);
  EXPECT_EQ(done.at("result").at("body").at("captureId"), capture_id.c_str());
  bj::object sent;
  for (const auto& r : fake_.requests())
    if (r.method == "POST" && r.target == kStartRoute) sent = bj::parse(r.body).as_object();
  EXPECT_NE(std::string(sent.at("text").as_string()).find("two plus two"), std::string::npos)
      << "the recognised text goes to the platform";
  EXPECT_EQ(channel(route.channel, 1).size(), 1u);
}

TEST_F(PlatformRoute, QuestionsAreAnsweredAgainOnThePlatform) {
  ASSERT_TRUE(open_page());
  fake_.set_action_result(kBatch);
  const Route route = begin_route(
      R"(window.__call("autopilot_regeneration_input", { projectId: "project-1", questions: [" Why four? "], sessionHistory: [] }))");
  const bj::object done = finish(route);
  ASSERT_EQ(done.at("result").at("status"), 200) << bj::serialize(done);
  // Regeneration hands the action id over as the capture id.
  EXPECT_EQ(done.at("result").at("body").at("captureId"), route.id.c_str());
  const std::string input(done.at("input").at("body").as_string());
  // The spaces around the question are kept in the input, although a question made only of spaces
  // is refused below.
  EXPECT_TRUE(input.starts_with(R"({"ocr":[{"text":" Why four? ")")) << input;
  EXPECT_EQ(channel(route.channel, 1).size(), 1u);

  const Route blank = begin_route(
      R"(window.__call("autopilot_regeneration_input", { projectId: "project-1", questions: ["  "], sessionHistory: [] }))");
  EXPECT_EQ(finish(blank).at("input").at("body"), "INVALID_REGENERATION_QUESTIONS");
  // Still the one start from the first route: the blank question fails at the input call, and the
  // script starts an action only when that call gave status 200.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 1u);
}

TEST_F(PlatformRoute, ABusyPlatformIsWaitedForOnTheClockAndThePageIsToldOfTheWait) {
  ASSERT_TRUE(open_page());
  FakeTime time;
  // The fake clock must be in place before the route begins, so that the waits between tries
  // advance it instead of taking real time.
  actions_->timing = time.timing();
  fake_.set_action_result(kBatch);
  FakePlatform::Fault busy;
  busy.status = 503;
  busy.body = R"({"error":{"code":"ACTION_SLOT_BUSY"}})";
  busy.times = 2;
  fake_.set_fault("POST", kStartRoute, busy);
  seed_capture("capture-2", {"What is two plus two?"});
  const Route route = begin_capture_route("capture-2");
  const bj::object done = finish(route);
  ASSERT_EQ(done.at("result").at("status"), 200) << bj::serialize(done);
  // Two busy answers and then an accepted one make three posts. The two waits between them add up
  // to 2.0 seconds on the fake clock.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 3u);
  EXPECT_DOUBLE_EQ(time.seconds(), 2.0);
  const bj::array progress = channel(route.channel, 3);
  // The page hears of the wait once, not once per busy answer: one message when it begins, one
  // when it ends, then the delta. Two refusals therefore give three messages, not five.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], (bj::object{{"type", "waiting"}, {"id", route.id}, {"waiting", true}}));
  EXPECT_EQ(progress[1], (bj::object{{"type", "waiting"}, {"id", route.id}, {"waiting", false}}));
  EXPECT_EQ(progress[2].at("type"), "delta");
}

TEST_F(PlatformRoute, ACancelFromThePageEndsTheRunningActionWithThePlatformsCancel) {
  ASSERT_TRUE(open_page());
  stall_after_first_delta(fake_);
  seed_capture("capture-3", {"What is two plus two?"});
  const Route route = begin_capture_route("capture-3");
  // Waiting for the first delta makes sure the action is already running on the platform, so the
  // cancel has to reach it there and not just stop a start that was never sent.
  ASSERT_EQ(channel(route.channel, 1).size(), 1u);
  app_.window("main")->evaluate_script(fmt::format(
      R"(window.__call("cloud_action_cancel", {{ owner: "{}", id: "{}" }}).then((r) => window.__call("report", {{ tag: "cancel", r }}));)",
      kAccountA, route.id));
  ASSERT_TRUE(run_until([&] { return report("cancel").has_value(); }));
  // The cancel call answers with pending true and no action; the final state comes through the
  // start call, which was still open. That call ends with status 200 and a "cancelled" snapshot,
  // so the script skips the result check.
  EXPECT_EQ(report("cancel")->at("r").at("body"),
            (bj::object{{"id", route.id}, {"pending", true}, {"action", nullptr}}));
  const bj::object done = finish(route);
  ASSERT_EQ(done.at("start").at("status"), 200) << bj::serialize(done);
  EXPECT_EQ(done.at("start").at("body").at("status"), "cancelled");
  EXPECT_FALSE(done.contains("result"));
  EXPECT_EQ(fake_.count("DELETE", kStartRoute + "/" + route.id), 1u);
}

TEST_F(PlatformRoute, AFullQueueIsARefusalThePageMayForgetAndARunningIdIsNot) {
  ASSERT_TRUE(open_page());
  const auto owner = *base::parse_uuid(kAccountA);
  // Registered directly in the store, so it takes a place without a page or a request to the
  // platform. With only this one present the queue still has room, so the refusal below is due to
  // the repeated id.
  auto first = register_cloud_action(actions_, *base::new_uuid_v4(), owner, records::ActionKind::screen);
  ASSERT_TRUE(first);
  // The same action id once more: it may run on the platform, so the page keeps its record.
  seed_capture("capture-4", {"What is two plus two?"});
  const bj::object same = finish(begin_capture_route("capture-4", first->id()));
  EXPECT_NE(same.at("start").at("status"), 200);
  EXPECT_EQ(same.at("start").at("body"), (bj::object{{"code", "ACTION_ALREADY_RUNNING"}, {"rejected", false}}));

  auto second = register_cloud_action(actions_, *base::new_uuid_v4(), owner, records::ActionKind::text);
  ASSERT_TRUE(second);
  // A new capture is needed because the previous route used up capture-4 when it asked for its
  // input, even though its start was refused.
  seed_capture("capture-5", {"What is two plus two?"});
  const bj::object full = finish(begin_capture_route("capture-5"));
  EXPECT_NE(full.at("start").at("status"), 200);
  // Here rejected is true, since nothing was started under this id; for the repeated id it was
  // false. The count below confirms that both refusals came before any request.
  EXPECT_EQ(full.at("start").at("body"), (bj::object{{"code", "ACTION_QUEUE_FULL"}, {"rejected", true}}));
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
}

TEST_F(PlatformRoute, AnAnswerThatIsNoCaptureBatchIsRefusedBeforeItIsShown) {
  ASSERT_TRUE(open_page());
  fake_.set_action_result("I think the answer is four.");
  seed_capture("capture-7", {"What is two plus two?"});
  const bj::object done = finish(begin_capture_route("capture-7"));
  ASSERT_EQ(done.at("start").at("status"), 200) << bj::serialize(done);
  // The platform's part succeeds, as plain prose is a valid answer there. The refusal comes from
  // autopilot_cloud_result, which needs the JSON batch.
  EXPECT_EQ(done.at("start").at("body").at("status"), "completed");
  EXPECT_NE(done.at("result").at("status"), 200);
  EXPECT_EQ(done.at("result").at("body"), "INVALID_AI_RESULT");
}

TEST_F(PlatformRoute, APageThatGoesAwayWhileTextArrivesCancelsTheActionOnThePlatform) {
  auto window = open_page();
  ASSERT_TRUE(window);
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    std::vector<std::string> pieces{FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                    FakePlatform::sse_event("delta", R"({"text":"a"})")};
    // 200 more deltas at 50 ms apiece make about ten seconds of text, so the window closes while
    // messages are still being sent to its channel.
    for (int i = 0; i < 200; ++i) pieces.push_back(FakePlatform::sse_event("delta", R"({"text":"b"})"));
    auto answer = tolvek::test::sse_answer(pieces, std::chrono::milliseconds(50));
    answer.stall_after_body = true;
    return answer;
  });
  seed_capture("capture-6", {"What is two plus two?"});
  const Route route = begin_capture_route("capture-6");
  // Only checks for at least one message, because further deltas keep arriving while the page is
  // polled.
  ASSERT_FALSE(channel(route.channel, 1).empty());
  window->destroy();
  ASSERT_TRUE(run_until([&] { return app_.window_labels().empty(); }));
  // finish cannot be used here, as the page that would report is gone. The end is seen from
  // outside instead: one cancel on the platform, and an empty store showing that the action gave
  // up its place.
  EXPECT_TRUE(run_until([&] { return fake_.count("DELETE", kStartRoute + "/" + route.id) == 1 && nothing_runs(); }));
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
