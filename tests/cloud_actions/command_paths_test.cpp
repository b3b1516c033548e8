// The cloud action commands' other paths: what a text request sends, a settled answer that cannot be
// kept, kept results that are another account's or damaged, refusals before anything is sent, and
// arguments the dispatcher refuses.
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include "cloud_action_fixture.hpp"
#include "desktop/dispatch.hpp"
#include "platform/sign_out.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::cloud_actions::test {
namespace {

// Adds file and request helpers to the signed-in fixture. Its tests damage or block what is on
// disk, then compare the answer a command gives with the number of requests the fake platform saw.
class CommandPaths : public CloudActionTest {
 protected:
  // A failed EXPECT does not leave the function, so the empty path is what callers get when the
  // app has no data directory.
  std::filesystem::path data_dir() {
    auto dir = app_.app_data_dir();
    EXPECT_TRUE(dir);
    return dir ? *dir : std::filesystem::path();
  }
  // Counts snapshot reads of one action since the test began. Zero means an answer came from the
  // kept file or was refused locally, one means the platform was asked.
  std::size_t reads(const std::string& id) { return fake_.count("GET", kStartRoute + "/" + id); }
  // Replaces whatever the path held and creates missing parents. The temporary stream closes at
  // the end of its statement, so the text is on disk before the next command reads it.
  static void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

TEST_F(CommandPaths, ATextRequestSendsItsTextAndNoLocalContentOfThePage) {
  sign_in();
  auto request = text_request();
  // The page supplies a transcript along with its text. The start must drop the whole key from the
  // posted body, not just empty it.
  request.local_content = bj::object{{"transcript", bj::array{bj::object{{"text", "from the page"}}}}};
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(start(request)));
  const auto sent = fake_.requests();
  // The post is found by method and route, so other requests in the log do not matter.
  auto posted = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "POST" && r.target == kStartRoute; });
  ASSERT_NE(posted, sent.end());
  const bj::object body = bj::parse(posted->body).as_object();
  EXPECT_FALSE(body.contains("local_content")) << posted->body;
  EXPECT_EQ(body.at("text"), "What is on the screen?");
}

TEST_F(CommandPaths, ASettledAnswerThatCannotBeKeptIsNotAnsweredAndTheGetAsksThePlatform) {
  sign_in();
  // Set before the start, because the same text must come back later from the snapshot read.
  fake_.set_action_result("Kept on the platform.");
  // A file where the account's folder belongs.
  const auto owner_dir = owner_actions_dir(data_dir(), owner_);
  // The results folder lies below this path, and a directory cannot be created under a plain file,
  // so saving the settled answer fails.
  write(owner_dir, "in the way");
  auto request = text_request();
  const std::string id = base::to_string(request.id);
  // The code is the storage error and rejected stays false: the platform did run the action, so
  // the caller must not treat it as refused.
  expect_error(start(request), "ACTION_STORAGE_UNAVAILABLE", false);
  // The failed save must still take the action out of the registry, or it would look as if it were
  // running.
  EXPECT_TRUE(nothing_registered());
  // With the obstacle gone there is simply no kept result, which sends the get on to the platform
  // instead of ending in a storage error.
  std::filesystem::remove(owner_dir);
  auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(ok) << body;
  EXPECT_EQ(bj::parse(body).at("result"), "Kept on the platform.");
  // The count covers the start too, so the single read belongs to the get.
  EXPECT_EQ(reads(id), 1u);
}

TEST_F(CommandPaths, AKeptResultIsAnsweredOnlyToItsAccountAndOnlyWhenItIsWhole) {
  sign_in();
  auto request = text_request();
  const std::string id = base::to_string(request.id);
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(start(request)));
  const auto kept = cloud_actions_dir(data_dir(), owner_) / (id + ".json");
  ASSERT_TRUE(std::filesystem::exists(kept));
  // Account A is signed in and the result is on disk, yet naming account B is refused before any
  // content is given out.
  EXPECT_EQ(command("cloud_action_get", {{"owner", kAccountB}, {"id", id}}).second, "\"ACCOUNT_CHANGED\"");

  // A kept file is answered as it is, never replaced by the platform's answer.
  const std::string other = base::to_string(*base::new_uuid_v4());
  struct Case {
    const char* name;
    std::string text;
    const char* code;
  };
  // The first text stops in the middle of the JSON and cannot be parsed. The second parses, but
  // its snapshot carries a different id from the one in the file name, which has its own error
  // code.
  const Case cases[] = {
      {"not a result", "{\"snapshot\":", "ACTION_STORAGE_UNAVAILABLE"},
      {"another action's snapshot",
       R"({"session_id":null,"kind":"screen","snapshot":{"id":")" + other + R"(","status":"failed"}})",
       "INVALID_PLATFORM_RESPONSE"},
  };
  for (const Case& c : cases) {
    // Both cases overwrite the same kept file, so the id asked for is that of an action the
    // platform really knows and could have answered.
    write(kept, c.text);
    auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
    EXPECT_FALSE(ok) << c.name;
    // Errors are answered as JSON strings, so the quotes are part of the expected body.
    EXPECT_EQ(body, std::string("\"") + c.code + "\"") << c.name;
    EXPECT_EQ(reads(id), 0u) << c.name;
  }
}

// The steps build on each other: first no session, then a signed-in account, and last the broken
// registry, which stays broken for the rest of the test.
TEST_F(CommandPaths, RefusalsBeforeAnythingIsSent) {
  // Nobody signed in.
  expect_error(start(text_request()), "AUTH_REQUIRED", true);
  const std::string id = base::to_string(*base::new_uuid_v4());
  EXPECT_EQ(command("cloud_action_get", {{"owner", kAccountA}, {"id", id}}).second, "\"AUTH_REQUIRED\"");
  EXPECT_EQ(command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}}).second, "\"AUTH_REQUIRED\"");

  // Another account than the signed-in one, for an action that does not run here.
  sign_in();
  EXPECT_EQ(command("cloud_action_cancel", {{"owner", kAccountB}, {"id", id}}).second, "\"ACCOUNT_CHANGED\"");

  // A registry left unusable by a failed holder.
  EXPECT_THROW((void)actions_->entries.with_locked([](auto&) -> bool { throw std::runtime_error("failed while held"); }),
               std::runtime_error);
  // Unlike the missing sign-in above, this failure is not marked as rejected.
  expect_error(start(text_request()), "ACTION_STATE_UNAVAILABLE", false);
  EXPECT_EQ(command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}}).second, "\"ACTION_STATE_UNAVAILABLE\"");
  // These totals span the whole test, so they cover the refusals made before the sign-in as well.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
  EXPECT_EQ(fake_.count("DELETE", kStartRoute + "/" + id), 0u);
}

TEST_F(CommandPaths, TheDispatcherRefusesArgumentsThatDoNotDecode) {
  sign_in();
  // Calls go through a real table here, not straight to an entry's body as in the fixture, because
  // decoding errors are worded on that path.
  const desktop::CommandTable table(cloud_action_commands());
  const std::string id = base::to_string(*base::new_uuid_v4());
  // A valid request, so a case that uses it can fail only on the argument named in its key.
  const bj::object request{{"id", id}, {"kind", "screen"}, {"session_id", nullptr}, {"text", "Hello"}};
  struct Case {
    const char* command;
    bj::object args;
    const char* key;
  };
  // Covers arguments that are missing, such as an absent owner or channel, and ones that are
  // present but malformed, such as an unknown kind or an id that is no UUID.
  const Case cases[] = {
      {"cloud_action_start", {{"request", request}, {"onProgress", "__CHANNEL__:1"}}, "owner"},
      {"cloud_action_start", {{"owner", "someone"}, {"request", request}, {"onProgress", "__CHANNEL__:1"}}, "owner"},
      {"cloud_action_start", {{"owner", kAccountA}, {"request", bj::object{{"id", id}, {"kind", "poem"}}},
                              {"onProgress", "__CHANNEL__:1"}}, "request"},
      {"cloud_action_start", {{"owner", kAccountA}, {"request", request}}, "onProgress"},
      {"cloud_action_get", {{"owner", kAccountA}, {"id", "not-an-id"}}, "id"},
      {"cloud_action_cancel", {{"owner", kAccountA}}, "id"},
  };
  for (const Case& c : cases) {
    auto answer = tolvek::test::call_command(table, app_, c.command, bj::value(c.args));
    EXPECT_FALSE(answer.ok) << c.command << " " << c.key;
    // For the first case this gives "invalid args `owner` for command `cloud_action_start`, with
    // the opening quote of the JSON string. Only the prefix is compared, since the reason that
    // follows differs by case.
    const std::string prefix = std::string("\"invalid args `") + c.key + "` for command `" + c.command + "`";
    EXPECT_TRUE(answer.json.starts_with(prefix)) << answer.json;
  }
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
}

TEST_F(CommandPaths, ASignOutEndsARunningStartBeforeItForgetsTheSession) {
  sign_in();
  // The sign-out reaches running actions through this hook, so the test has to supply the one that
  // cancels them.
  platform::SignOutHooks hooks;
  hooks.cancel_all_cloud_actions = [](desktop::App& app) -> boost::asio::awaitable<Status> {
    co_return cancel_all_cloud_actions(*app.managed<CloudActionStore>());
  };
  platform::set_sign_out_hooks(std::move(hooks));
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"partial"})")});
    // The stream sends one delta and then stays open without an end, so the start is still running
    // when the sign-out begins.
    answer.stall_after_body = true;
    return answer;
  });
  std::promise<void> streaming;
  // Progress can arrive more than once, and setting a promise twice throws, so only the first
  // message sets it.
  std::once_flag once;
  auto body = [](desktop::App& app, base::Uuid owner, records::ActionRequest request,
                 ActionProgressSink sink) -> boost::asio::awaitable<Result<StartOutcome>> {
    co_return co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
  };
  // Spawned directly because the fixture's start() blocks until the action ends, and the sign-out
  // has to happen in between.
  auto task = runtime::spawn_on(app_.workers().executor(), body(app_, owner_, text_request(), [&](const ActionProgress&) {
                                  std::call_once(once, [&] { streaming.set_value(); });
                                  return true;
                                }));
  // The first progress message shows that the action is under way. Signing out earlier could find
  // nothing to cancel.
  ASSERT_EQ(streaming.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  // The registry is read in the same coroutine right after the logout returns, before the test
  // thread joins the start. An unusable registry counts as still running.
  auto logout = [](desktop::App& app, std::shared_ptr<platform::PlatformStore> store,
                   std::shared_ptr<CloudActionStore> actions) -> boost::asio::awaitable<Result<bool>> {
    auto logging_out = platform::account_logout(app, store);
    Status out = co_await std::move(logging_out);
    if (!out) co_return fail(out.error());
    // The sign-out waited for the start to give up its hold on the platform request lock.
    co_return actions->entries.with_locked([](const auto& entries) { return entries.empty(); }).value_or(false);
  };
  auto signed_out = run(logout(app_, store_, actions_));
  // Put back before the checks below, since a failed ASSERT leaves the test at once.
  platform::set_sign_out_hooks({});
  ASSERT_TRUE(signed_out) << signed_out.error();
  EXPECT_TRUE(*signed_out) << "the start still ran when the sign-out went on";
  auto ended = task.blocking_join();
  // The outer result is that of the joined task, the inner one that of the start itself.
  ASSERT_TRUE(ended && *ended);
  // Either the platform's cancel went out before the sign-out moved on, or the old session was
  // refused for it; the action is never answered as refused.
  if (const auto* error = std::get_if<ActionStartError>(&**ended)) {
    EXPECT_EQ(error->code, "AUTH_REQUIRED");
    EXPECT_FALSE(error->rejected);
  } else {
    EXPECT_EQ(std::get<ActionSnapshot>(**ended).status, records::ActionStatus::cancelled);
  }
}

TEST_F(CommandPaths, ASnapshotAnswerIsReadUpToSixteenMebibytes) {
  sign_in();
  // A running action leaves no kept result, so each get below has to read from the platform.
  fake_.set_action_status("running");
  auto started = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(started));
  const std::string id = base::to_string(std::get<ActionSnapshot>(started).id);
  const std::string snapshot = R"({"id":")" + id + R"(","status":"running"})";
  constexpr std::size_t kCap = 16'777'216;
  // The limit is inclusive: 16 * 1024 * 1024 = 16,777,216 bytes are accepted, and 16,777,217 are
  // refused.
  for (const std::size_t size : {kCap, kCap + 1}) {
    FakePlatform::Fault answer;
    answer.status = 200;
    // Trailing spaces are valid after a JSON value, so only the size changes. The snapshot is 64
    // bytes with a 36-character id, which leaves 16,777,152 spaces at the cap.
    answer.body = snapshot + std::string(size - snapshot.size(), ' ');
    // The padded answer serves one read, and each pass sets its own.
    answer.times = 1;
    fake_.set_fault("GET", kStartRoute + "/" + id, answer);
    auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
    if (size == kCap) {
      ASSERT_TRUE(ok) << body;
      EXPECT_EQ(bj::parse(body).at("status"), "running");
    } else {
      EXPECT_EQ(body, "\"PLATFORM_RESPONSE_TOO_LARGE\"");
    }
  }
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
