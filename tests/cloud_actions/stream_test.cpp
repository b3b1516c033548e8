// Cloud actions against the fake platform: the start with its busy retry on a fake clock, the event
// stream relayed in order, cancels, the registry's refusals, and the get and cancel commands.
#include <thread>

#include "cloud_action_fixture.hpp"
#include "runtime/timer.hpp"

namespace tolvek::cloud_actions::test {
namespace {

// Follows a start from request to saved result: the text reaches the listener as a delta, the
// completed snapshot is the outcome, and a later get is served from what was saved.
TEST_F(CloudActionTest, AStartStreamsItsTextAndSavesTheCompletedSnapshot) {
  sign_in();
  fake_.set_action_result("The screen shows a chart.");
  auto request = text_request();
  auto outcome = start(request);
  // The error is read only when the assertion fails; `std::get` would throw if the outcome held a
  // snapshot.
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << std::get<ActionStartError>(outcome).code;
  EXPECT_EQ(std::get<ActionSnapshot>(outcome).result, "The screen shows a chart.");
  ASSERT_EQ(messages().size(), 1u);
  auto delta = bj::parse(messages()[0]).as_object();
  EXPECT_EQ(delta.at("type"), "delta");
  EXPECT_EQ(delta.at("text"), "The screen shows a chart.");
  EXPECT_EQ(delta.at("id").as_string(), base::to_string(request.id));
  // The registration is gone, and the saved snapshot answers a get without asking the platform.
  EXPECT_TRUE(nothing_registered());
  // Counted just before the command, so the comparison afterwards sees only reads that the command
  // itself causes.
  const std::size_t reads = fake_.count("GET", kStartRoute + "/" + base::to_string(request.id));
  auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", base::to_string(request.id)}});
  EXPECT_TRUE(ok) << body;
  EXPECT_EQ(bj::parse(body).at("result"), "The screen shows a chart.");
  EXPECT_EQ(fake_.count("GET", kStartRoute + "/" + base::to_string(request.id)), reads);
}

// The four deltas cover a missing flag, false, true and the string "true".
TEST_F(CloudActionTest, DeltasGoOutInOrderWithTheirResetFlags) {
  sign_in();
  fake_.set_action_stream([](const std::string& id, const bj::object& snapshot) {
    return tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                     FakePlatform::sse_event("delta", R"({"text":"a"})"),
                                     FakePlatform::sse_event("delta", R"({"text":"b","reset":false})"),
                                     FakePlatform::sse_event("delta", R"({"text":"c","reset":true})"),
                                     FakePlatform::sse_event("delta", R"({"text":"d","reset":"true"})"),
                                     FakePlatform::sse_event("completed", bj::serialize(snapshot))});
  });
  auto outcome = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome));
  const auto sent = messages();
  // The action and completed events are not passed to the listener; only the four deltas are.
  ASSERT_EQ(sent.size(), 4u);
  const char* texts[] = {"a", "b", "c", "d"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto m = bj::parse(sent[i]).as_object();
    EXPECT_EQ(m.at("text"), texts[i]);
    // Index 2 is the delta "c", the one with a real boolean true. The string "true" on "d" counts
    // as false.
    EXPECT_EQ(m.at("reset").as_bool(), i == 2) << "only the JSON value true resets";
  }
}

// A stream that breaks the protocol does not fail the start. The start reads the action once and
// ends with whatever snapshot the platform gives.
TEST_F(CloudActionTest, OutOfProtocolStreamsEndWithThePlatformsSnapshot) {
  sign_in();
  // None of the streams below carries the status running, so finding it in the outcome proves that
  // the snapshot came from the read.
  fake_.set_action_status("running");
  struct Case {
    const char* name;
    // Takes the id as an argument because each row runs with a new request, whose id the events
    // have to repeat.
    std::function<std::vector<std::string>(const std::string& id)> pieces;
  };
  auto action = [](const std::string& id) { return FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})); };
  // The rows break the order of events, the id, the event name, the JSON or the type of a field.
  // "cut short" sends a correct action event and then simply ends, which is handled like the
  // others.
  const Case cases[] = {
      {"delta first", [](const std::string&) { return std::vector<std::string>{FakePlatform::sse_event("delta", R"({"text":"x"})")}; }},
      {"second action", [&](const std::string& id) { return std::vector<std::string>{action(id), action(id)}; }},
      {"another id", [&](const std::string&) { return std::vector<std::string>{action(base::to_string(*base::new_uuid_v4()))}; }},
      {"unnamed", [&](const std::string& id) { return std::vector<std::string>{action(id), "data: {}\n\n"}; }},
      {"not json", [&](const std::string& id) { return std::vector<std::string>{action(id), FakePlatform::sse_event("delta", "{")}; }},
      {"error", [&](const std::string& id) { return std::vector<std::string>{action(id), FakePlatform::sse_event("error", R"({"code":"X"})")}; }},
      {"cut short", [&](const std::string& id) { return std::vector<std::string>{action(id)}; }},
      {"text not a string", [&](const std::string& id) { return std::vector<std::string>{action(id), FakePlatform::sse_event("delta", R"({"text":7})")}; }},
      {"completed without a result",
       [&](const std::string& id) {
         return std::vector<std::string>{action(id), FakePlatform::sse_event("completed", R"({"id":")" + id + R"(","status":"completed"})")};
       }},
      {"completed of another action",
       [&](const std::string& id) {
         const std::string other = base::to_string(*base::new_uuid_v4());
         return std::vector<std::string>{
             action(id), FakePlatform::sse_event("completed", R"({"id":")" + other + R"(","status":"completed","result":"r"})")};
       }},
  };
  for (const auto& c : cases) {
    fake_.set_action_stream([&](const std::string& id, const bj::object&) { return tolvek::test::sse_answer(c.pieces(id)); });
    auto request = text_request();
    auto outcome = start(request);
    ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << c.name << ": " << std::get<ActionStartError>(outcome).code;
    EXPECT_EQ(std::get<ActionSnapshot>(outcome).status, records::ActionStatus::running) << c.name;
    // The path contains this row's own id, so the count starts at zero for each row.
    EXPECT_EQ(fake_.count("GET", kStartRoute + "/" + base::to_string(request.id)), 1u) << c.name;
  }
}

// A completed event without a status is treated differently from one without a result: the start
// ends with an error of its own and no settling read follows.
TEST_F(CloudActionTest, ACompletedEventWithoutAStatusIsABrokenStreamAndNothingMoreIsAsked) {
  sign_in();
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    return tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                     FakePlatform::sse_event("completed", bj::serialize(bj::object{{"id", id}, {"result", "r"}}))});
  });
  auto request = text_request();
  // The action event had already named the action, so it may exist and the start is not
  // `rejected`.
  expect_error(start(request), "INVALID_PLATFORM_STREAM", false);
  EXPECT_EQ(fake_.count("GET", kStartRoute + "/" + base::to_string(request.id)), 0u);
}

// The comparison respects letter case, so the upper-case spelling is refused, while a charset
// parameter after the type is allowed. An answer of the accepted type is a whole snapshot and ends
// the start without a stream.
TEST_F(CloudActionTest, ContentTypesAreComparedExactly) {
  sign_in();
  struct Case {
    const char* type;
    bool snapshot;
  };
  for (const Case& c : {Case{"application/json; charset=utf-8", true}, Case{"APPLICATION/JSON", false}, Case{"", false}}) {
    fake_.set_action_stream([&](const std::string&, const bj::object& snapshot) {
      auto answer = tolvek::test::text_answer(200, c.type, bj::serialize(snapshot));
      // The row with the empty type is meant to have no header at all, so the entry is removed
      // instead of being sent empty.
      if (!*c.type) std::erase_if(answer.headers, [](const auto& h) { return h.first == "Content-Type"; });
      return answer;
    });
    auto outcome = start(text_request());
    if (c.snapshot)
      EXPECT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << c.type;
    else
      expect_error(outcome, "INVALID_PLATFORM_RESPONSE", false);
  }
}

// The refusal lasts for the whole test, so only the time limit can end the start. The fake clock
// lets that minute pass without real waiting.
TEST_F(CloudActionTest, ABusyPlatformIsRetriedForAMinuteOnTheClock) {
  sign_in();
  FakeTime time;
  actions_->timing = time.timing();
  fake_.set_fault("POST", kStartRoute, busy(429, "RATE_LIMITED"));
  // Each attempt was refused, so nothing runs on the platform and the start counts as `rejected`.
  expect_error(start(text_request()), "RATE_LIMITED", true);
  // With five seconds between attempts they fall at 0, 5 and so on up to 55, which makes twelve.
  // The last wait reaches 60, and there the start gives up without a thirteenth.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 12u);
  EXPECT_DOUBLE_EQ(time.seconds(), 60.0);
  // The listener hears of the waiting once, not before each of the repeated waits.
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(bj::parse(messages()[0]).at("waiting"), true);
}

// The busy slot is refused twice and then free. The listener must see the end of the waiting
// before any text, or it would show both at once.
TEST_F(CloudActionTest, ABusySlotIsWaitedForAndTheWaitEndsBeforeTheFirstDelta) {
  sign_in();
  FakeTime time;
  actions_->timing = time.timing();
  fake_.set_fault("POST", kStartRoute, busy(503, "ACTION_SLOT_BUSY", 2));
  auto outcome = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome));
  EXPECT_EQ(fake_.count("POST", kStartRoute), 3u);
  // Two waits of one second each; a busy slot is retried sooner than a rate limit, which waits
  // five.
  EXPECT_DOUBLE_EQ(time.seconds(), 2.0);
  const auto sent = messages();
  // The order is waiting, no longer waiting, then the text.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(bj::parse(sent[0]).at("waiting"), true);
  EXPECT_EQ(bj::parse(sent[1]).at("waiting"), false);
  EXPECT_EQ(bj::parse(sent[2]).at("type"), "delta");
}

TEST_F(CloudActionTest, CancellingDuringTheBusyWaitEndsTheStartAtOnce) {
  sign_in();
  fake_.set_fault("POST", kStartRoute, busy(503, "ACTION_SLOT_BUSY"));
  // Real waits here: the cancel has to arrive while the start sleeps.
  auto request = text_request();
  // The callback runs when the waiting notice is sent. The cancel finds the entry and answers
  // true, so the registration already covers the busy wait. It returns true to the start, so the
  // registry's signal is what ends it and not a lost listener.
  auto outcome = start(request, [this, id = request.id](const ActionProgress&) {
    EXPECT_EQ(cancel_cloud_action_entry(*actions_, id, owner_), Result<bool>(true));
    return true;
  });
  // The only attempt was refused, so nothing was started and there is nothing to cancel on the
  // platform.
  expect_error(outcome, "ACTION_CANCELLED", true);
  EXPECT_EQ(fake_.count("POST", kStartRoute), 1u);
}

// Nobody raises the registry's signal here. The false from the listener is enough, and it gives
// the same outcome as a cancel.
TEST_F(CloudActionTest, AListenerThatIsGoneBeforeTheWaitCancelsTheStart) {
  sign_in();
  fake_.set_fault("POST", kStartRoute, busy(503, "ACTION_SLOT_BUSY"));
  expect_error(start(text_request(), [](const ActionProgress&) { return false; }), "ACTION_CANCELLED", true);
}

// Once the action runs on the platform, a lost listener cannot simply end the start: the platform
// is told to cancel, and its snapshot becomes the outcome.
TEST_F(CloudActionTest, AListenerGoneWhileDeltasArriveCancelsOnThePlatform) {
  sign_in();
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"a"})")});
    // The stream stays open after the delta, so the start cannot end because the stream did; only
    // the lost listener can end it.
    answer.stall_after_body = true;
    return answer;
  });
  auto request = text_request();
  auto outcome = start(request, [](const ActionProgress&) { return false; });
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << std::get<ActionStartError>(outcome).code;
  EXPECT_EQ(std::get<ActionSnapshot>(outcome).status, records::ActionStatus::cancelled);
  // The cancel is sent once.
  EXPECT_EQ(fake_.count("DELETE", kStartRoute + "/" + base::to_string(request.id)), 1u);
}

// Registrations are made directly, without a start, so the registry can be filled while nothing
// runs on the platform.
TEST_F(CloudActionTest, TheRegistryRefusesBeforeAnythingIsSent) {
  sign_in();
  auto taken = text_request();
  auto running = register_cloud_action(actions_, taken.id, owner_, taken.kind);
  ASSERT_TRUE(running);
  // The id is in use by another run, whose action may exist on the platform, so this refusal does
  // not count as `rejected`. The full queue below does, as its new id was never sent.
  expect_error(start(taken), "ACTION_ALREADY_RUNNING", false);
  // Together with `running` this fills both places of the owner's text group.
  auto second = register_cloud_action(actions_, *base::new_uuid_v4(), owner_, records::ActionKind::text);
  ASSERT_TRUE(second);
  expect_error(start(text_request()), "ACTION_QUEUE_FULL", true);
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
  // A voice-group action of the same owner still starts (its transcript window is not the point
  // here: an empty one stands in for the voice library's).
  install_voice_content_builder(
      [](desktop::App&, records::ActionRequest& request, base::Uuid) -> boost::asio::awaitable<Status> {
        request.local_content = bj::object{{"transcript", bj::array{}}};
        co_return Status{};
      });
  records::ActionRequest voice;
  voice.id = *base::new_uuid_v4();
  voice.kind = records::ActionKind::live_answer;
  voice.session_id = *base::new_uuid_v4();
  EXPECT_TRUE(std::holds_alternative<ActionSnapshot>(start(voice)));
  // The builder is installed without reference to an app or store, so it would outlast this test
  // if it were not replaced by an empty one.
  install_voice_content_builder({});
  // The voice start is the only one of the three that reached the platform.
  EXPECT_EQ(fake_.count("POST", kStartRoute), 1u);
}

TEST_F(CloudActionTest, AnotherOwnersStartIsRefusedAndRegistersNothing) {
  sign_in();
  // Changed after signing in, so the session still belongs to account A while the start is made
  // for account B.
  owner_ = *base::parse_uuid(kAccountB);
  expect_error(start(text_request()), "ACCOUNT_CHANGED", true);
  // The account is checked without leaving an entry behind, so a refused start takes up no place
  // in the queue.
  EXPECT_TRUE(nothing_registered());
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
}

TEST_F(CloudActionTest, ABlankTextIsRefusedUnsent) {
  sign_in();
  // The request fails its own check, so the start is `rejected` with no attempt made.
  expect_error(start(text_request(" \n ")), "INVALID_BODY", true);
  EXPECT_EQ(fake_.count("POST", kStartRoute), 0u);
}

// The command has two paths. An action registered here only gets its signal raised and is answered
// as pending; any other id is passed to the platform, whose snapshot comes back.
TEST_F(CloudActionTest, CancelCommandSignalsARunningActionOrAsksThePlatform) {
  sign_in();
  auto running = register_cloud_action(actions_, *base::new_uuid_v4(), owner_, records::ActionKind::text);
  ASSERT_TRUE(running);
  const std::string id = base::to_string(running->id());
  auto [ok, body] = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(ok) << body;
  // There is no snapshot yet, because the running start has still to react to the signal. That is
  // why `action` is null while `pending` is true.
  EXPECT_EQ(bj::parse(body), bj::parse(R"({"id":")" + id + R"(","pending":true,"action":null})"));
  EXPECT_TRUE(running->cancel().borrow());
  auto foreign = command("cloud_action_cancel", {{"owner", kAccountB}, {"id", id}});
  EXPECT_FALSE(foreign.first);
  // Command errors are JSON strings, so the expected text contains the quotes.
  EXPECT_EQ(foreign.second, "\"ACCOUNT_CHANGED\"");

  // Not running here: the platform's cancel answers.
  fake_.set_action_status("running");
  // The start has returned and its registration is gone, although the platform still reports the
  // action as running. The cancel below therefore takes the second path.
  auto done = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(done));
  const std::string other = base::to_string(std::get<ActionSnapshot>(done).id);
  auto platform = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", other}});
  ASSERT_TRUE(platform.first) << platform.second;
  auto answer = bj::parse(platform.second).as_object();
  EXPECT_EQ(answer.at("pending"), false);
  EXPECT_EQ(answer.at("action").at("status"), "cancelled");
}

// Leads one id through the answers of the get command: a plain read, a read that is not found and
// is followed by a recover, a recover that is not found either, and a refusal that calls for no
// recover.
TEST_F(CloudActionTest, GetRecoversAnActionThePlatformDoesNotFindAndStopsAfterOneRecover) {
  sign_in();
  // A running action that was started elsewhere: nothing of it is kept here.
  fake_.set_action_status("running");
  auto started = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(started));
  const std::string id = base::to_string(std::get<ActionSnapshot>(started).id);
  const std::string path = kStartRoute + "/" + id;
  auto first = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(first.first) << first.second;
  EXPECT_EQ(bj::parse(first.second).at("status"), "running");
  // The start itself read nothing, so this one read belongs to the get command.
  EXPECT_EQ(fake_.count("GET", path), 1u);
  FakePlatform::Fault recovered;
  recovered.status = 200;
  recovered.body = bj::serialize(bj::object{{"id", id}, {"status", "interrupted"}});
  // Valid for one recover only; the next one gets the refusal set further down.
  recovered.times = 1;
  // From here on each read finds nothing, so a snapshot can only come from the recover.
  fake_.set_fault("GET", path, busy(404, "ACTION_NOT_FOUND"));
  fake_.set_fault("POST", path + "/recover", recovered);
  auto again = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(again.first) << again.second;
  EXPECT_EQ(bj::parse(again.second).at("status"), "interrupted");
  EXPECT_EQ(fake_.count("POST", path + "/recover"), 1u);
  fake_.set_fault("POST", path + "/recover", busy(404, "ACTION_NOT_FOUND"));
  auto [ok, body] = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(body, "\"ACTION_NOT_FOUND\"");
  // One read for each of the three gets so far: neither a successful recover nor a refused one is
  // followed by another read.
  EXPECT_EQ(fake_.count("GET", path), 3u);
  EXPECT_EQ(fake_.count("POST", path + "/recover"), 2u);
  // A refusal of another kind is answered at once, without a recover.
  fake_.set_fault("GET", path, busy(429, "RATE_LIMITED"));
  auto limited = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  EXPECT_EQ(limited.second, "\"RATE_LIMITED\"");
  // Still two: a rate limit does not say that the action is missing.
  EXPECT_EQ(fake_.count("POST", path + "/recover"), 2u);
  auto foreign = command("cloud_action_get", {{"owner", kAccountB}, {"id", id}});
  EXPECT_EQ(foreign.second, "\"ACCOUNT_CHANGED\"");
}

// The start runs on the workers while this thread cancels it by command. The command only raises
// the signal; the start then sends the platform's cancel itself and ends with the snapshot it gets
// back.
TEST_F(CloudActionTest, ACancelWhileTheStreamRunsSettlesTheStartWithThePlatformsCancel) {
  sign_in();
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"partial"})")});
    answer.stall_after_body = true;
    return answer;
  });
  auto request = text_request();
  const std::string id = base::to_string(request.id);
  std::promise<void> delta_seen;
  // The listener may be called more than once, and setting a promise a second time would throw.
  std::once_flag once;
  // The arguments are taken by value, so the coroutine keeps its own copies while it runs on
  // another thread. The lambda captures nothing, so the coroutine does not depend on the lambda
  // object either.
  auto body = [](desktop::App& app, base::Uuid owner, records::ActionRequest request,
                 ActionProgressSink sink) -> boost::asio::awaitable<Result<StartOutcome>> {
    co_return co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
  };
  auto task = runtime::spawn_on(app_.workers().executor(),
                                body(app_, owner_, request, [&](const ActionProgress&) {
                                  std::call_once(once, [&] { delta_seen.set_value(); });
                                  return true;
                                }));
  // Waiting for the delta makes sure that the cancel meets an open stream and not a start that has
  // yet to send its POST.
  delta_seen.get_future().wait();
  auto [ok, answer] = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(bj::parse(answer).at("pending"), true);
  auto ended = task.blocking_join();
  // Two layers can fail, the join of the task and the start's own Result; the outcome lies below
  // both.
  ASSERT_TRUE(ended && *ended);
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(**ended));
  EXPECT_EQ(std::get<ActionSnapshot>(**ended).status, records::ActionStatus::cancelled);
  EXPECT_EQ(fake_.count("DELETE", kStartRoute + "/" + id), 1u);
  EXPECT_TRUE(nothing_registered());
  // The settled cancel is kept, and the same id may start again.
  auto kept = command("cloud_action_get", {{"owner", kAccountA}, {"id", id}});
  // The fake was not given a new status, and the get reports the cancelled one that settled the
  // start.
  EXPECT_EQ(bj::parse(kept.second).at("status"), "cancelled");
  EXPECT_TRUE(register_cloud_action(actions_, request.id, owner_, request.kind));
}

// Two starts are the most that one owner can have in the text group, and one call has to end both.
TEST_F(CloudActionTest, CancelAllEndsEveryRunningStart) {
  sign_in();
  fake_.set_action_status("running");
  fake_.set_action_stream([](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"partial"})")});
    answer.stall_after_body = true;
    return answer;
  });
  // Atomic because the listeners run on worker threads while this thread reads the count.
  std::atomic<int> deltas{0};
  auto body = [](desktop::App& app, base::Uuid owner, records::ActionRequest request,
                 ActionProgressSink sink) -> boost::asio::awaitable<Result<StartOutcome>> {
    co_return co_await start_cloud_action(app, owner, std::move(request), std::move(sink));
  };
  std::vector<runtime::Task<Result<StartOutcome>>> tasks;
  for (int i = 0; i < 2; ++i)
    tasks.push_back(runtime::spawn_on(app_.workers().executor(), body(app_, owner_, text_request(), [&](const ActionProgress&) {
                                        ++deltas;
                                        return true;
                                      })));
  while (deltas.load() < 2) std::this_thread::yield();
  // Both starts have delivered a delta by now, so both are registered and streaming when the
  // signals are raised.
  EXPECT_TRUE(cancel_all_cloud_actions(*actions_));
  for (auto& task : tasks) {
    auto ended = task.blocking_join();
    ASSERT_TRUE(ended && *ended);
    ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(**ended));
    EXPECT_EQ(std::get<ActionSnapshot>(**ended).status, records::ActionStatus::cancelled);
  }
  EXPECT_TRUE(nothing_registered());
}

// A successful answer to a cancel is not taken at its word: its id must match, its status must
// agree with the enclosed snapshot, and without a snapshot the action is read instead.
TEST_F(CloudActionTest, ThePlatformsCancelAnswerIsCheckedAgainstTheAction) {
  sign_in();
  fake_.set_action_status("running");
  auto started = start(text_request());
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(started));
  const std::string id = base::to_string(std::get<ActionSnapshot>(started).id);
  const std::string path = kStartRoute + "/" + id;
  const bj::object running{{"id", id}, {"status", "running"}};
  struct Case {
    const char* name;
    bj::object answer;
    const char* code;  // nullptr: a snapshot with this status
    const char* status;
    std::size_t reads;  // snapshot reads that follow
  };
  // The last row shows which source counts. The answer says cancelled but encloses no snapshot,
  // and the read that follows says running, so running is reported. The scripted answer took the
  // place of the fake's own cancel, which is why its action still runs.
  const Case cases[] = {
      {"another id", {{"id", base::to_string(*base::new_uuid_v4())}, {"status", "cancelled"}}, "INVALID_PLATFORM_RESPONSE", nullptr, 0},
      {"contradicting snapshot", {{"id", id}, {"status", "cancelled"}, {"snapshot", running}}, "INVALID_PLATFORM_RESPONSE", nullptr, 0},
      {"no snapshot", {{"id", id}, {"status", "cancelled"}, {"snapshot", nullptr}}, nullptr, "running", 1},
  };
  for (const auto& c : cases) {
    FakePlatform::Fault answer;
    answer.status = 200;
    answer.body = bj::serialize(c.answer);
    answer.times = 1;
    fake_.set_fault("DELETE", path, answer);
    // All rows share one action, so each compares the count before and after its own command.
    const std::size_t reads = fake_.count("GET", path);
    auto [ok, body] = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}});
    if (c.code) {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(body, std::string("\"") + c.code + "\"") << c.name;
    } else {
      ASSERT_TRUE(ok) << c.name << body;
      EXPECT_EQ(bj::parse(body).at("action").at("status"), c.status) << c.name;
    }
    EXPECT_EQ(fake_.count("GET", path) - reads, c.reads) << c.name;
  }
  // A cancel the platform does not know is answered as such, without a recover.
  fake_.set_fault("DELETE", path, busy(404, "ACTION_NOT_FOUND", 1));
  auto unknown = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}});
  EXPECT_EQ(unknown.second, "\"ACTION_NOT_FOUND\"");
  EXPECT_EQ(fake_.count("POST", path + "/recover"), 0u);
}

// The platform answers every action below one route, as a lasting backend on it must: however many
// actions start, its routes stay as many, and each one still answers its own reads.
TEST_F(CloudActionTest, StartedActionsAddNoRoutesToThePlatform) {
  sign_in();
  // Taken before the first start, so a route added by any of the twenty would show in the
  // comparison below.
  const std::size_t routes = fake_.server().route_count();
  std::vector<records::ActionRequest> started;
  for (int n = 0; n < 20; ++n) {
    started.push_back(text_request("Question " + std::to_string(n)));
    auto outcome = start(started.back());
    ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(outcome)) << std::get<ActionStartError>(outcome).code;
  }
  EXPECT_EQ(fake_.server().route_count(), routes);
  // A cancel asks the platform, which finds the action finished.
  const std::string id = base::to_string(started.front().id);
  auto [ok, body] = command("cloud_action_cancel", {{"owner", kAccountA}, {"id", id}});
  ASSERT_TRUE(ok) << body;
  // Cancelling a finished action is not an error: the command succeeds and hands back the
  // completed snapshot unchanged.
  EXPECT_EQ(bj::parse(body).at("action").at("status"), "completed") << body;
  EXPECT_EQ(fake_.count("DELETE", kStartRoute + "/" + id), 1u);
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
