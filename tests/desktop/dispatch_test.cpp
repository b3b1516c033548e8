// The dispatcher: exact name match, argument decoding in order with the exact error texts, the
// synchronous and asynchronous paths, and the one-shot reply.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <atomic>
#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/args.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/owned_ids.hpp"
#include "json/value_reader.hpp"
#include "support/command_call/command_call.hpp"

namespace {

using namespace tolvek::desktop;
namespace json = boost::json;

using Answer = tolvek::test::CommandAnswer;

// Collects the answer of one call, from whatever thread gives it.
struct AnswerBox {
  // Held by the reply callback and by wait(), because an asynchronous body may answer from another
  // thread while the test is waiting.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Answer> answers;

  // The callback keeps a plain pointer to this box, so the box must outlive every copy of the
  // reply. The tests declare the box before the call that carries the reply.
  CommandReply reply() {
    return CommandReply([this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      answers.push_back({ok, std::move(text)});
      // Notifying with the lock still held means a waiter can't return from wait() and destroy the
      // box before notify_all is done with the condition variable.
      changed.notify_all();
    });
  }
  // Gives the first answer and leaves later ones in the list. If nothing arrives within 30 seconds
  // it returns a failed answer with a marker text, so a lost reply shows up as a failing
  // expectation and not as a hanging test.
  Answer wait() {
    std::unique_lock lock(mutex);
    // The predicate covers an answer that came before the wait began, as with a synchronous
    // command, and it also absorbs spurious wake-ups.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); });
    return answers.empty() ? Answer{false, "<no answer>"} : answers.front();
  }
};

// A store type for the with_store entry. Its value 5 is what that command answers once a test has
// registered an instance with the app.
struct FakeStore {
  int value = 5;
};

// Couples an app with a separate command table whose bodies each exercise one way of reading an
// argument. call() hands this table straight to the dispatcher, so the app's own table and its
// access check play no part. Two bodies capture `this`; the atomic members make the fixture
// impossible to copy, so those pointers stay valid for its lifetime.
struct Fixture {
  Fixture() : app(tolvek::config::build_generated_context(tolvek::config::embedded_assets()), AppOptions{false, 2}) {}

  // Bodies set these flags so a test can tell whether a body got past its argument checks. They
  // are atomic because an asynchronous body sets its flag on another thread.
  std::atomic<bool> quit{false};
  std::atomic<bool> async_started{false};
  App app;
  CommandTable table{{
      {"quit_app", RunKind::sync, [this](CommandCall& c) { quit = true; c.reply.succeed(nullptr); }},
      {"fade_workspace_window", RunKind::sync,
       [](CommandCall& c) {
         auto ms = json_arg<std::uint32_t>(c, "fade_workspace_window", "durationMs");
         // Each body returns on its first failed argument, so one call gives one error text and
         // the code after the check can use the value.
         if (!ms) return c.reply.fail(ms.error());
         c.reply.succeed(*ms);
       }},
      {"autopilot_cloud_result", RunKind::sync,
       [](CommandCall& c) {
         // captureId is read before result, and that order decides the error: an empty object
         // reports captureId, and result is reported only once captureId has been decoded.
         auto capture = json_arg<std::string>(c, "autopilot_cloud_result", "captureId");
         if (!capture) return c.reply.fail(capture.error());
         auto result = json_arg<std::string>(c, "autopilot_cloud_result", "result");
         if (!result) return c.reply.fail(result.error());
         c.reply.succeed(json::value(*capture + "/" + *result));
       }},
      {"set_enabled", RunKind::sync,
       [](CommandCall& c) {
         auto on = json_arg<bool>(c, "set_enabled", "enabled");
         if (!on) return c.reply.fail(on.error());
         c.reply.succeed(*on);
       }},
      {"optional_locale", RunKind::sync,
       [](CommandCall& c) {
         // Two layers: the outer one says whether decoding worked, the inner one whether there was
         // a value. A missing key and an explicit null both leave the inner one empty and answer
         // "none", while the number 1 fails the outer one.
         auto locale = optional_arg<std::string>(c, "optional_locale", "locale");
         if (!locale) return c.reply.fail(locale.error());
         c.reply.succeed(*locale ? json::value(**locale) : json::value("none"));
       }},
      {"list_of_u8", RunKind::sync,
       [](CommandCall& c) {
         // The range is checked for each element, so [0, 255] answers the size 2 and [0, 256]
         // fails the whole argument because of its second element.
         auto items = json_arg<std::vector<std::uint8_t>>(c, "list_of_u8", "items");
         if (!items) return c.reply.fail(items.error());
         c.reply.succeed(json::value(items->size()));
       }},
      {"with_channel", RunKind::async,
       [](CommandCall& c) {
         // A string in the wrong format is reported with a text of its own, without the "invalid
         // args" prefix. A missing key or a value that is not a string gets the prefixed text.
         auto channel = channel_arg(c, "with_channel", "onProgress");
         if (!channel) return c.reply.fail(channel.error());
         c.reply.succeed(json::value(channel->id));
       }},
      {"with_store", RunKind::sync,
       [](CommandCall& c) {
         // The last two arguments are the field and type names that appear in the error text when
         // no such store is registered.
         auto store = managed_arg<FakeStore>(c, "with_store", "store", "FakeStore");
         if (!store) return c.reply.fail(store.error());
         c.reply.succeed((*store)->value);
       }},
      {"with_window", RunKind::sync,
       [](CommandCall& c) {
         // Needs a call that names a window. call() passes none by default, and the table of cases
         // relies on that for its failing entry.
         auto window = window_arg(c, "with_window");
         if (!window) return c.reply.fail(window.error());
         c.reply.succeed(json::value((*window)->label()));
       }},
      {"async_project", RunKind::async,
       [this](CommandCall& c) {
         auto project = json_arg<std::string>(c, "async_project", "projectId");
         if (!project) return c.reply.fail(project.error());
         // Set after the argument was decoded, so a flag that is still false proves a bad argument
         // stopped the body before its real work.
         async_started = true;
         c.reply.succeed(json::value(*project));
       }},
      {"raw_upload", RunKind::sync,
       [](CommandCall& c) {
         auto raw = raw_request_arg(c);
         // header() gives a null pointer when the header is absent, which the answer shows as "-".
         const std::string* name = c.header("x-file-name");
         c.reply.succeed(json::value(fmt::format("{}:{}", name ? *name : "-", raw.bytes.size())));
       }},
      {"throws", RunKind::sync, [](CommandCall&) { throw std::runtime_error("body threw"); }},
      {"forgets_to_answer", RunKind::async, [](CommandCall&) {}},
  }};

  // Dispatches a call with a JSON payload; nothing when the name is not in the table.
  std::optional<Answer> call(std::string name, std::string payload_json, std::optional<std::string> window = {}) {
    // Declared ahead of the call so that it is destroyed after it, as the reply inside the call
    // points back to this box.
    AnswerBox box;
    CommandCall c;
    c.name = std::move(name);
    c.payload = tolvek::json::parse(payload_json).value();
    c.window = std::move(window);
    c.app = &app;
    c.reply = box.reply();
    // False means that no entry has this name. Returning an empty optional without waiting lets a
    // test tell an unknown name from a command that ran and failed.
    if (!dispatch_ipc_command(table, app.workers(), std::move(c))) return std::nullopt;
    return box.wait();
  }
};

// Turns plain text into a JSON string literal with quotes and escapes. Error messages are answered
// in that form, so expected texts go through here before they are compared.
std::string js(std::string_view text) { return json::serialize(json::value(text)); }

// The near misses differ by case, by one character too few or too many, or by a space at either
// end, and the empty name is tried too. None of them may find quit_app.
TEST(Dispatcher, MatchesNamesExactly) {
  Fixture f;
  for (const char* name : {"Quit_app", "quit_ap", "quit_appx", "quit_app ", " quit_app", "QUIT_APP", ""}) {
    EXPECT_FALSE(f.call(name, "{}")) << "'" << name << "'";
  }
  // Checked before the exact name is used, since that call sets the flag and would hide a near
  // miss that had run the body.
  EXPECT_FALSE(f.quit);
  auto answer = f.call("quit_app", "[1, 2]");  // a command without arguments accepts any payload
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "null");
  EXPECT_TRUE(f.quit);
  EXPECT_EQ(command_not_found("quit_ap"), "Command quit_ap not found");
}

// One row of the decoding table. On success the answer is compared as it stands, such as 2 for a
// list of two items; on failure it holds the bare message, which the loop wraps as a JSON string.
struct ArgCase {
  const char* command;
  const char* payload;
  bool ok;
  std::string answer;  // JSON text of the result, or the error message
};

TEST(Dispatcher, DecodesArgumentsAndAnswersTheExactErrorTexts) {
  Fixture f;
  // Must come before the with_store row runs, which expects 5. The next test leaves this out to
  // get the error instead.
  f.app.manage(std::make_shared<FakeStore>());
  // Rows sit on both sides of a limit: 4294967295 is the largest u32 and passes, one more fails.
  // An integer out of range is an "invalid value", while a fraction or another JSON type is an
  // "invalid type". A payload that is an array or a bare string reads like an object without the
  // key.
  const std::vector<ArgCase> cases = {
      {"fade_workspace_window", R"({"durationMs": 4294967295})", true, "4294967295"},
      {"fade_workspace_window", R"({"durationMs": 4294967296})", false,
       "invalid args `durationMs` for command `fade_workspace_window`: invalid value: integer `4294967296`, expected u32"},
      {"fade_workspace_window", R"({"durationMs": -1})", false,
       "invalid args `durationMs` for command `fade_workspace_window`: invalid value: integer `-1`, expected u32"},
      {"fade_workspace_window", R"({"durationMs": 1.5})", false,
       "invalid args `durationMs` for command `fade_workspace_window`: invalid type: floating point `1.5`, expected u32"},
      {"fade_workspace_window", R"({"duration_ms": 10})", false,
       "invalid args `durationMs` for command `fade_workspace_window`: command fade_workspace_window missing required key durationMs"},
      {"fade_workspace_window", R"({"durationMs": 7, "extra": true})", true, "7"},
      {"fade_workspace_window", R"([7])", false,
       "invalid args `durationMs` for command `fade_workspace_window`: command fade_workspace_window missing required key durationMs"},
      {"fade_workspace_window", R"("text")", false,
       "invalid args `durationMs` for command `fade_workspace_window`: command fade_workspace_window missing required key durationMs"},
      {"autopilot_cloud_result", R"({})", false,
       "invalid args `captureId` for command `autopilot_cloud_result`: command autopilot_cloud_result missing required key captureId"},
      {"autopilot_cloud_result", R"({"captureId": 3})", false,
       "invalid args `captureId` for command `autopilot_cloud_result`: invalid type: integer `3`, expected a string"},
      {"autopilot_cloud_result", R"({"captureId": "c"})", false,
       "invalid args `result` for command `autopilot_cloud_result`: command autopilot_cloud_result missing required key result"},
      {"autopilot_cloud_result", R"({"captureId": "c", "result": "r"})", true, js("c/r")},
      {"set_enabled", R"({"enabled": null})", false,
       "invalid args `enabled` for command `set_enabled`: invalid type: null, expected a boolean"},
      {"set_enabled", R"({"enabled": "true"})", false,
       "invalid args `enabled` for command `set_enabled`: invalid type: string \"true\", expected a boolean"},
      // Strings in a mismatch are described with the JSON reader's debug escapes, not as JSON.
      {"set_enabled", R"({"enabled": "a\"b\u0001"})", false,
       "invalid args `enabled` for command `set_enabled`: invalid type: string \"a\\\"b\\u{1}\", expected a boolean"},
      {"set_enabled", R"({"enabled": false})", true, "false"},
      {"optional_locale", R"({})", true, js("none")},
      {"optional_locale", R"({"locale": null})", true, js("none")},
      {"optional_locale", R"({"locale": "de"})", true, js("de")},
      {"optional_locale", R"({"locale": 1})", false,
       "invalid args `locale` for command `optional_locale`: invalid type: integer `1`, expected a string"},
      {"list_of_u8", R"({"items": [0, 255]})", true, "2"},
      {"list_of_u8", R"({"items": [0, 256]})", false,
       "invalid args `items` for command `list_of_u8`: invalid value: integer `256`, expected u8"},
      {"list_of_u8", R"({"items": {}})", false,
       "invalid args `items` for command `list_of_u8`: invalid type: map, expected a sequence"},
      {"with_channel", R"({"onProgress": "__CHANNEL__:12"})", true, "12"},
      {"with_channel", R"({"onProgress": "__CHANNEL__:"})", false,
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {"with_channel", R"({"onProgress": "channel-12"})", false,
       "invalid channel value `channel-12`, expected a string in the `__CHANNEL__:ID` format"},
      {"with_channel", R"({"onProgress": "__CHANNEL__:1x"})", false,
       "invalid channel value `__CHANNEL__:1x`, expected a string in the `__CHANNEL__:ID` format"},
      {"with_channel", R"({"onProgress": 12})", false,
       "invalid args `onProgress` for command `with_channel`: invalid type: integer `12`, expected a string"},
      {"with_channel", R"({})", false,
       "invalid args `onProgress` for command `with_channel`: command with_channel missing required key onProgress"},
      {"with_store", R"({})", true, "5"},
      {"with_window", R"({})", false, "command with_window was called from a web view that is not a window's web view"},
      {"throws", R"({})", false, "body threw"},
      {"forgets_to_answer", R"({})", false, "the command ended without an answer"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.command, c.payload);
    // Stops at a name missing from the table, because the lines below dereference the answer.
    ASSERT_TRUE(answer) << c.command;
    EXPECT_EQ(answer->ok, c.ok) << c.command << " " << c.payload << " -> " << answer->json;
    EXPECT_EQ(answer->json, c.ok ? c.answer : js(c.answer)) << c.command << " " << c.payload;
  }
}

// Runs the body that succeeds in the test above, this time with nothing registered in the app.
TEST(Dispatcher, ReportsAMissingStoreByKeyAndCommand) {
  Fixture f;
  auto answer = f.call("with_store", "{}");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->json,
            js("state not managed for field `store` on command `with_store`: no store of type `FakeStore` is registered"));
}

TEST(Dispatcher, RawBytesToAJsonCommandAreRefusedAndReachARawCommand) {
  Fixture f;
  // The same bytes go to both commands. The first asks for a JSON key and must fail with a text
  // naming the bytes payload; the second reads the raw request.
  for (const char* name : {"fade_workspace_window", "raw_upload"}) {
    AnswerBox box;
    CommandCall c;
    c.name = name;
    // These are 14 characters, which is the count raw_upload has to report.
    c.payload = RawBytes{"%PDF-1.7 bytes"};
    // The body receives the header as it was sent: %20 is still %20 in the answer and is not
    // turned into a space.
    c.headers = {{"x-file-name", "a%20b.pdf"}};
    c.app = &f.app;
    c.reply = box.reply();
    ASSERT_TRUE(dispatch_ipc_command(f.table, f.app.workers(), std::move(c)));
    const Answer answer = box.wait();
    if (std::string_view(name) == "raw_upload") {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.json, js("a%20b.pdf:14"));
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, js("invalid args `durationMs` for command `fade_workspace_window`: command "
                                "fade_workspace_window expected a value for key durationMs but the IPC call used a "
                                "bytes payload"));
    }
  }
}

// An entry that names owned ids under its keys and its project header: refused whole when the guard
// refuses one of them, or run without the refused ones when it skips them (a guard that fails or
// throws refuses). The body answers what reached it: the payload and the project header.
TEST(Dispatcher, AnOwnedIdTheGuardRefusesRefusesTheCallOrIsLeftOutOfIt) {
  Fixture f;
  auto guard = std::make_shared<OwnedIdGuard>();
  // Stands in for the real ownership check. It returns at the first id it objects to, and an empty
  // status means that all the given ids are accepted.
  guard->check = [](const std::vector<OwnedId>& ids) -> tolvek::Status {
    for (const auto& owned : ids) {
      // Throws where the other refused ids return a failure, so both ways a guard can refuse are
      // covered.
      if (owned.id == "broken") throw std::runtime_error("the sessions could not be read");
      if (owned.id == "theirs" || owned.id == "unreadable") return tolvek::fail("ACCOUNT_CHANGED");
    }
    return {};
  };
  // The entries hold no reference to the guard. It is registered with the app, and each call below
  // points to that app.
  f.app.manage(guard);
  auto echo = [](CommandCall& c) {
    const std::string* project = c.header("x-project-id");
    // The payload is a variant of JSON and raw bytes. std::get throws if it holds the other kind,
    // which can't happen here because call() below always sets JSON.
    c.reply.succeed(json::object{{"payload", std::get<json::value>(c.payload)}, {"header", project ? *project : "-"}});
  };
  // Builds two entries that differ only in their name and in whether refused ids are skipped, so
  // any difference in the answers comes from that switch.
  auto entry = [&](std::string_view name, bool skip) {
    CommandEntry e{name, RunKind::async, echo};
    e.owned_keys = {"projectIds", "sessionId"};
    e.project_header = "x-project-id";
    e.skip_refused_ids = skip;
    return e;
  };
  CommandTable table{{entry("refuses", false), entry("skips", true)}};
  auto call = [&](const char* name, const char* payload, const char* header) {
    AnswerBox box;
    CommandCall c;
    c.name = name;
    c.payload = tolvek::json::parse(payload).value();
    c.headers = {{"x-project-id", header}};
    c.app = &f.app;
    c.reply = box.reply();
    EXPECT_TRUE(dispatch_ipc_command(table, f.app.workers(), std::move(c)));
    return box.wait();
  };
  // "note" is no owned key: it is never read, and so never left out.
  const char* mine = R"({"projectIds": ["mine", "also-mine"], "sessionId": "mine", "note": "theirs"})";
  // Mixes accepted ids with one the guard refuses and one it throws on, in a list, and puts a
  // refused id under the single-valued key as well.
  const char* mixed = R"({"projectIds": ["mine", "theirs", "broken", "mine2"], "sessionId": "theirs", "note": "theirs"})";
  EXPECT_EQ(call("refuses", mine, "mine").json,
            R"({"payload":{"projectIds":["mine","also-mine"],"sessionId":"mine","note":"theirs"},"header":"mine"})");
  // One refused id is enough to stop the call, even though "mine" and "mine2" would pass. The
  // answer is the guard's own code.
  EXPECT_EQ(call("refuses", mixed, "mine").json, js("ACCOUNT_CHANGED"));
  // The payload is wholly accepted here, so this refusal comes from the project header alone.
  EXPECT_EQ(call("refuses", mine, "theirs").json, js("ACCOUNT_CHANGED"));
  // The text of the thrown exception becomes the answer, in place of a general refusal code.
  EXPECT_EQ(call("refuses", R"({"projectIds": ["broken"]})", "mine").json, js("the sessions could not be read"));
  // Skipping takes "theirs" and "broken" out of the list and keeps the order of the rest. The
  // refused sessionId loses its whole key, and the refused header is gone, so the body sees none
  // and answers "-".
  EXPECT_EQ(call("skips", mixed, "unreadable").json,
            R"({"payload":{"projectIds":["mine","mine2"],"note":"theirs"},"header":"-"})");
}

TEST(Dispatcher, AsynchronousCommandsRunAsTasksAndBadArgumentsStopTheBody) {
  Fixture f;
  auto bad = f.call("async_project", R"({"projectId": 5})");
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->json, js("invalid args `projectId` for command `async_project`: invalid type: integer `5`, expected a string"));
  EXPECT_FALSE(f.async_started);

  // The dispatcher returns before the task answers: the body blocks until the test lets it go.
  std::mutex gate;
  // Locked before the dispatch, so the body is certain to block on the gate until the unlock
  // below.
  std::unique_lock hold(gate);
  std::atomic<bool> ran_on_worker{false};
  const auto caller = std::this_thread::get_id();
  CommandTable blocking{{{"blocked", RunKind::async, [&](CommandCall& c) {
                            std::lock_guard wait(gate);
                            // Written before the reply is given, so the value is settled by the
                            // time wait() returns.
                            ran_on_worker = std::this_thread::get_id() != caller;
                            c.reply.succeed(true);
                          }}}};
  AnswerBox box;
  CommandCall c;
  c.name = "blocked";
  c.payload = json::object{};
  c.reply = box.reply();
  ASSERT_TRUE(dispatch_ipc_command(blocking, f.app.workers(), std::move(c)));
  // The body can't pass the gate yet, so no answer may exist. For the same reason the list can be
  // read here without the box's mutex.
  EXPECT_TRUE(box.answers.empty());
  // Has to come before wait(): with the gate still locked the body could not answer, and the wait
  // would run into its time limit.
  hold.unlock();
  EXPECT_TRUE(box.wait().ok);
  EXPECT_TRUE(ran_on_worker);
}

// Copies of a reply share one answer. The first copy to answer settles it, later attempts through
// any copy are ignored, and a reply that goes away unanswered reports a failure by itself.
TEST(CommandReply, AnswersOnceAndAnswersWhenDropped) {
  std::vector<Answer> seen;
  {
    CommandReply reply([&](bool ok, std::string text) { seen.push_back({ok, std::move(text)}); });
    CommandReply copy = reply;
    copy.succeed(json::value(1));
    // Goes through the other copy on purpose: the answer given by `copy` must also block this one.
    reply.fail("late");
    EXPECT_TRUE(reply.answered());
  }
  // Counted after both copies are gone, so this also shows that destroying an answered reply adds
  // no second answer.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].ok);
  EXPECT_EQ(seen[0].json, "1");
  {
    // Left unanswered on purpose. The end of the scope destroys it, and that must deliver the
    // failed answer checked below.
    CommandReply dropped([&](bool ok, std::string text) { seen.push_back({ok, std::move(text)}); });
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].ok);
}

}  // namespace

namespace {

TEST(AppRouting, FrameworkServicesPassTheAccessCheckAndUnknownNamesAreNotFound) {
  App app(tolvek::config::build_generated_context(tolvek::config::embedded_assets()), AppOptions{false, 2});
  add_core_framework_commands(app);
  const auto known = [](CommandCall& c) { c.reply.succeed(true); };
  ASSERT_TRUE(app.add_commands({{"known", RunKind::sync, known}}));
  // Sends a call through the app's full routing. Unlike dispatch_ipc_command, which returns false
  // for an unknown name, route_call gives an answer in that case too, so there is something to
  // wait for every time.
  auto route = [&](std::string name, std::optional<std::string> window = "main") {
    AnswerBox box;
    CommandCall c;
    c.name = std::move(name);
    c.payload = boost::json::object{};
    c.window = std::move(window);
    c.app = &app;
    c.reply = box.reply();
    app.route_call(std::move(c));
    return box.wait();
  };
  EXPECT_EQ(route("plugin:app|version").json, js("0.3.17"));
  EXPECT_EQ(route("known").json, "true");
  EXPECT_EQ(route("unknown").json, js("Command unknown not found"));
  EXPECT_EQ(route("plugin:nothing|here").json, js("Command plugin:nothing|here not found"));

  // Installed after the calls above, which therefore ran without a check. It refuses by window
  // alone and puts the command name in its text, so the answer shows that both arguments arrive.
  app.set_access_check([](std::string_view name, std::string_view window) -> tolvek::Status {
    if (window == "about") return tolvek::fail(fmt::format("Command {} not allowed by ACL", name));
    return {};
  });
  // The text of the check's failure is passed on unchanged as the answer. The next line repeats
  // the call from "main" to show that the window made the difference.
  EXPECT_EQ(route("plugin:app|version", "about").json, js("Command plugin:app|version not allowed by ACL"));
  EXPECT_EQ(route("plugin:app|version", "main").json, js("0.3.17"));
  EXPECT_EQ(route("known", "about").json, "true");  // the program's own commands skip the check
}

TEST(AppRouting, OneTableRefusesASecondEntryOfANameAndAdmitsOnlyTheDeclaredWindows) {
  App app(tolvek::config::build_generated_context(tolvek::config::embedded_assets()), AppOptions{false, 2});
  add_core_framework_commands(app);
  const auto answer = [](CommandCall& c) { c.reply.succeed(true); };
  // Limits this entry to the listed windows. The "known" entry sets no list and stays open to
  // calls from any window.
  CommandEntry workspace_only{"workspace_only", RunKind::sync, answer};
  workspace_only.windows = {"main"};
  ASSERT_TRUE(app.add_commands({{"known", RunKind::async, answer}, workspace_only}));

  // A batch with a name already taken (by a program command or a framework service), or twice within
  // itself, is refused whole.
  const std::string long_name(CommandTable::max_name + 1, 'x');
  // Each batch has its offending entry last: a taken name, a repeated name, a framework service's
  // name, a name that is too long, or a missing body. The message in the loop relies on that
  // position to name the culprit.
  const std::vector<std::vector<CommandEntry>> refused = {
      {{"fresh", RunKind::sync, answer}, {"known", RunKind::sync, answer}},
      {{"fresh", RunKind::sync, answer}, {"fresh", RunKind::async, answer}},
      {{"plugin:app|version", RunKind::sync, answer}},
      {{long_name, RunKind::sync, answer}},
      {{"no_body", RunKind::sync, nullptr}},
  };
  for (const auto& batch : refused) EXPECT_FALSE(app.add_commands(batch)) << batch.back().name;
  // "fresh" was valid and came first in two of the refused batches. Its absence proves that a
  // refused batch leaves nothing behind.
  EXPECT_EQ(app.commands().find("fresh"), nullptr);
  // The clash is caught in the other direction too, but this call throws where add_commands
  // returns false.
  EXPECT_THROW(app.add_framework_command("known", answer), std::invalid_argument);

  auto route = [&](std::string name, std::string window) {
    AnswerBox box;
    CommandCall c;
    c.name = std::move(name);
    c.payload = boost::json::object{};
    c.window = std::move(window);
    c.app = &app;
    c.reply = box.reply();
    app.route_call(std::move(c));
    return box.wait();
  };
  EXPECT_EQ(route("known", "about").json, "true");
  EXPECT_EQ(route("workspace_only", "main").json, "true");
  // No access check is installed in this test, so the refusal comes from the entry's own window
  // list, though it uses the same wording.
  EXPECT_EQ(route("workspace_only", "about").json, js("Command workspace_only not allowed by ACL"));
}

}  // namespace
