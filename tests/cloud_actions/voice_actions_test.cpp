// Voice actions through the cloud-action commands and the fake platform: a page's voice request is
// sent with the window of the owner's real transcript (built by the builder the program installs),
// one whose window cannot be built is refused before anything is sent or kept, a screen request goes
// with its text only; a polled voice action is reached by cloud_action_cancel, by a sign-out and by
// its caller's stop signal, and an action the platform does not know ends after one recover.
#include <fstream>
#include <future>

#include "app/account_services.hpp"
#include "app/startup/voice_hooks.hpp"
#include "cloud_action_fixture.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "desktop/dispatch.hpp"
#include "platform/sign_out.hpp"
#include "runtime/select.hpp"
#include "support/command_call/command_call.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::cloud_actions::test {
namespace {

class VoiceActions : public CloudActionTest {
 protected:
  VoiceActions() { install_voice_content_builder(app::voice_content_builder()); }
  ~VoiceActions() override { install_voice_content_builder({}); }

  std::filesystem::path data_dir() { return *app_.app_data_dir(); }

  // The owner's transcript of the session: `n` turns "turn <seq>".
  void write_transcript(const base::Uuid& session, std::uint64_t n) {
    records::TranscriptHeader header;
    header.session_id = session;
    header.owner = owner_;
    header.project_id = "project-1";
    std::string lines = records::transcript_header_to_json(header) + "\n";
    for (std::uint64_t seq = 1; seq <= n; ++seq) {
      records::SpokenTurn turn;
      turn.id = *base::new_uuid_v4();
      turn.seq = seq;
      turn.start_ms = seq * 1000;
      turn.end_ms = seq * 1000 + 500;
      turn.text = "turn " + std::to_string(seq);
      lines += records::spoken_turn_to_json(turn) + "\n";
    }
    const auto path = voice::transcript_file_path(data_dir(), owner_, session);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << lines;
  }

  bj::object start_args(const records::ActionRequest& request) {
    return bj::object{{"owner", kAccountA},
                      {"request", records::action_request_to_json(request)},
                      {"onProgress", "__CHANNEL__:1"}};
  }
  tolvek::test::CommandAnswer call(const std::string& name, bj::object args) {
    const desktop::CommandTable table(cloud_action_commands());
    return tolvek::test::call_command(table, app_, name, bj::value(std::move(args)));
  }
  std::vector<bj::object> posted() {
    std::vector<bj::object> bodies;
    for (const auto& r : fake_.requests())
      if (r.method == "POST" && r.target == kStartRoute) bodies.push_back(bj::parse(r.body).as_object());
    return bodies;
  }
  static records::ActionRequest detection(const base::Uuid& session, std::uint64_t after_seq,
                                          std::uint64_t through_seq) {
    records::ActionRequest request;
    request.id = *base::new_uuid_v4();
    request.kind = records::ActionKind::question_detection;
    request.session_id = session;
    records::AudioInput audio;
    audio.after_seq = after_seq;
    audio.through_seq = through_seq;
    audio.context = "context";
    request.audio = audio;
    request.local_content = bj::object{{"transcript", bj::array{bj::object{{"text", "from the page"}}}}};
    return request;
  }
  bool kept(const base::Uuid& id) {
    return std::filesystem::exists(cloud_actions_dir(data_dir(), owner_) / (base::to_string(id) + ".json"));
  }
};

TEST_F(VoiceActions, APageStartedDetectionCarriesTheTurnsOfTheOwnersTranscript) {
  sign_in();
  const base::Uuid session = *base::new_uuid_v4();
  write_transcript(session, 30);
  auto answer = call("cloud_action_start", start_args(detection(session, 20, 25)));
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  const bj::value& content = bodies[0].at("local_content");
  std::vector<std::uint64_t> seqs;
  for (const auto& turn : content.at("transcript").as_array()) {
    seqs.push_back(turn.at("seq").to_number<std::uint64_t>());
    EXPECT_EQ(turn.at("text").as_string(), "turn " + std::to_string(seqs.back()));
  }
  std::vector<std::uint64_t> expected;
  for (std::uint64_t s = 9; s <= 25; ++s) expected.push_back(s);  // 12 turns of lead-in, then 21 to 25
  EXPECT_EQ(seqs, expected);
  EXPECT_TRUE(content.at("detection").is_null());
  EXPECT_TRUE(content.at("compression").is_null());
}

TEST_F(VoiceActions, AWindowThatCannotBeBuiltRefusesTheStartAndAScreenRequestGoesWithItsTextOnly) {
  sign_in();
  const base::Uuid session = *base::new_uuid_v4();
  write_transcript(session, 5);
  struct Case {
    const char* name;
    records::ActionRequest request;
    std::string code;  // a prefix of the refusal's code
  };
  auto unknown_question = detection(session, 0, 5);
  unknown_question.kind = records::ActionKind::live_answer;
  unknown_question.audio->question = records::QuestionReference{*base::new_uuid_v4(), 0};
  std::vector<Case> cases;
  cases.push_back({"a question whose detection is not kept", unknown_question, "QUESTION_NOT_AVAILABLE"});
  cases.push_back({"a session without a transcript", detection(*base::new_uuid_v4(), 0, 5),
                   "Could not save or read the local transcript: "});
  auto no_session = detection(session, 0, 5);
  no_session.session_id.reset();
  cases.push_back({"no session", no_session, "INVALID_BODY"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("cloud_action_start", start_args(c.request));
    ASSERT_FALSE(answer.ok);
    const bj::object refused = bj::parse(answer.json).as_object();
    EXPECT_TRUE(std::string(refused.at("code").as_string()).starts_with(c.code)) << answer.json;
    EXPECT_TRUE(refused.at("rejected").as_bool());
    EXPECT_FALSE(kept(c.request.id));
  }
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(nothing_registered());

  // Without the voice library's builder nothing can build a window.
  install_voice_content_builder({});
  auto unbuilt = call("cloud_action_start", start_args(detection(session, 0, 5)));
  EXPECT_FALSE(unbuilt.ok);
  EXPECT_EQ(unbuilt.json, R"({"code":"ACTION_STATE_UNAVAILABLE","rejected":true})");
  EXPECT_TRUE(posted().empty());

  // A screen request is not a voice request: its own text and nothing of the page's.
  auto screen = text_request();
  screen.local_content = bj::object{{"transcript", "from the page"}};
  auto answer = call("cloud_action_start", start_args(screen));
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto bodies = posted();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_FALSE(bodies[0].contains("local_content"));
  EXPECT_EQ(bodies[0].at("text"), "What is on the screen?");
}

// A voice answer that stays running on the platform, driven from another thread.
using PolledVoiceAction = VoiceActions;

// The close ends the run here only: the action is not cancelled, the platform request lock and the
// registration are let go, and the action goes on on the platform.
TEST_F(PolledVoiceAction, TheCloseEndsTheRunHereAndLeavesTheActionRunning) {
  sign_in();
  fake_.set_action_status("running");
  const auto request = answer_request();
  auto driven = drive(request, false);
  ASSERT_TRUE(eventually([&] { return fake_.count("GET", route(request)) > 0; }));
  close_.first.send(true);
  auto ended = driven.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "ACTION_CANCELLED");
  EXPECT_FALSE(rejected_) << "the action exists on the platform";
  EXPECT_EQ(fake_.count("DELETE", route(request)), 0u);
  EXPECT_TRUE(nothing_registered());
  auto free = [](std::shared_ptr<platform::PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
    auto taking = runtime::with_timeout(store->session_lock.write(), std::chrono::seconds(10));
    auto guard = co_await std::move(taking);
    co_return guard.has_value();
  };
  auto locked = run(free(app_.managed<platform::PlatformStore>()));
  ASSERT_TRUE(locked);
  EXPECT_TRUE(*locked) << "the platform request lock is still held";
  EXPECT_EQ(fake_.action_snapshot(base::to_string(request.id))->at("status"), "running");
}

// The close ends the run at once wherever it waits for the platform: a request that the platform has
// not answered yet is dropped, and the lock and the registration are let go while the platform still
// holds the request. Before anything was sent, nothing of the new action is on the platform.
TEST_F(PolledVoiceAction, TheCloseEndsTheRunWhileItWaitsForThePlatform) {
  sign_in();
  fake_.set_action_status("running");
  // A token that needs renewing three seconds after it was issued: the run starts with the one in
  // memory and renews it before a later poll.
  fake_.set_expires_in(63);
  const std::string refresh_route = "/auth/v1/token";
  enum class Held { resumed_read, poll_read, poll_session, lock };
  const struct {
    const char* name;
    Held held;
  } cases[] = {
      {"the first read of a resumed action", Held::resumed_read},
      {"the read of a poll", Held::poll_read},
      {"the session renewal before a poll", Held::poll_session},
      {"the wait for the platform request lock", Held::lock},
  };
  auto write_lock = [](std::shared_ptr<platform::PlatformStore> store,
                       std::chrono::seconds limit) -> boost::asio::awaitable<Result<runtime::SemaphoreGuard>> {
    auto writing = runtime::with_timeout(store->session_lock.write(), limit);
    auto guard = co_await std::move(writing);
    if (!guard) co_return fail(std::string("the platform request lock stayed held"));
    co_return std::move(*guard);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = answer_request();
    const std::string id = base::to_string(request.id);
    auto gate = std::make_shared<FakePlatform::Gate>();
    FakePlatform::Fault holding;
    holding.gate = gate;
    std::optional<runtime::SemaphoreGuard> writer;
    std::function<bool()> waiting;
    switch (c.held) {
      case Held::resumed_read:
        ASSERT_TRUE(fake_.restore_action(id, kAccountA,
                                         bj::object{{"id", id},
                                                    {"status", "running"},
                                                    {"result", nullptr},
                                                    {"error_code", nullptr},
                                                    {"source", nullptr},
                                                    {"expires_at", "2099-01-01T00:00:00Z"}}));
        fake_.set_fault("GET", route(request), holding);
        waiting = [&] { return fake_.count("GET", route(request)) == 1; };
        break;
      case Held::poll_read:
        fake_.set_fault("GET", route(request), holding);
        waiting = [&] { return fake_.count("GET", route(request)) == 1; };
        break;
      case Held::poll_session: {
        // The session in memory first, so that the run's start needs no renewal.
        ASSERT_TRUE(context());
        const std::size_t renewals = fake_.count("POST", refresh_route);
        fake_.set_fault("POST", refresh_route, holding);
        waiting = [&, renewals] {
          return fake_.count("POST", refresh_route) == renewals + 1 && fake_.count("POST", kStartRoute) > 0;
        };
        break;
      }
      case Held::lock: {
        auto taken = run(write_lock(store_, std::chrono::seconds(10)));
        ASSERT_TRUE(taken) << taken.error();
        writer.emplace(std::move(*taken));
        waiting = [&] { return store_->session_lock.waiting() == 1; };
        break;
      }
    }
    const std::size_t starts = fake_.count("POST", kStartRoute);
    auto closing = runtime::make_watch(false);
    auto driven = drive(request, c.held == Held::resumed_read, closing.second);
    const bool held = eventually(waiting);
    closing.first.send(true);
    const bool ended_while_held = driven.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(held) << "the run never reached the held wait";
    EXPECT_TRUE(ended_while_held) << "the run waited for the held request after the close";
    if (ended_while_held && c.held != Held::lock) {
      // The platform still holds the request: the lock is free all the same.
      auto locked = run(write_lock(store_, std::chrono::seconds(5)));
      EXPECT_TRUE(locked) << locked.error();
      EXPECT_TRUE(nothing_registered());
    }
    gate->open();
    writer.reset();
    auto ended = driven.get();
    fake_.clear_faults();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), "ACTION_CANCELLED");
    EXPECT_EQ(fake_.count("DELETE", route(request)), 0u);
    EXPECT_TRUE(nothing_registered());
    if (c.held == Held::lock) {
      EXPECT_TRUE(rejected_) << "nothing of the action was sent";
      EXPECT_EQ(fake_.count("POST", kStartRoute), starts);
    } else {
      EXPECT_FALSE(rejected_) << "the action is on the platform";
    }
  }
}

TEST_F(PolledVoiceAction, ACancelCommandASignOutAndTheStopSignalAllCancelIt) {
  sign_in();
  app::install_sign_out_hooks();
  fake_.set_action_status("running");
  // The stop signal last: it stays raised.
  for (const char* by : {"cloud_action_cancel", "a sign-out", "the stop signal"}) {
    SCOPED_TRACE(by);
    const bool sign_out = std::string_view(by) == "a sign-out";
    const auto request = answer_request();
    auto driven = drive(request, false);
    // Started, answered running, and read back at least once: it is being polled.
    ASSERT_TRUE(eventually([&] { return fake_.count("GET", route(request)) > 0; }));
    if (std::string_view(by) == "the stop signal") {
      stop_.first.send(true);
    } else if (sign_out) {
      auto cancel_all = platform::sign_out_hooks().cancel_all_cloud_actions;
      ASSERT_TRUE(cancel_all);
      using Hook = std::function<boost::asio::awaitable<Status>(desktop::App&)>;
      auto body = [](desktop::App& app, const Hook& hook) -> boost::asio::awaitable<Result<bool>> {
        auto cancelling = hook(app);
        Status cancelled = co_await std::move(cancelling);
        if (!cancelled) co_return fail(cancelled.error());
        co_return true;
      };
      ASSERT_TRUE(run(body(app_, cancel_all)));
    } else {
      auto answer = call("cloud_action_cancel", bj::object{{"owner", kAccountA}, {"id", base::to_string(request.id)}});
      ASSERT_TRUE(answer.ok) << answer.json;
      EXPECT_TRUE(bj::parse(answer.json).at("pending").as_bool()) << answer.json;
    }
    auto ended = driven.get();
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->status, records::ActionStatus::cancelled);
    EXPECT_EQ(fake_.count("DELETE", route(request)), 1u);
    EXPECT_TRUE(nothing_registered()) << "the registration is released";
  }
}

TEST_F(PolledVoiceAction, ARefusedRegistrationAndAnUnknownActionEndTheRun) {
  sign_in();
  const auto taken = answer_request();
  {
    auto held = register_cloud_action(actions_, taken.id, owner_, taken.kind);
    ASSERT_TRUE(held);
    auto refused = drive(taken, false).get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ACTION_ALREADY_RUNNING");
    EXPECT_FALSE(rejected_) << "the marker stays for a later run";
    EXPECT_TRUE(posted().empty());
  }

  // An action the platform never started: one read, one recover, and its code.
  const auto unknown = answer_request();
  fake_.answer_unknown_actions();
  auto ended = drive(unknown, true).get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "ACTION_NOT_FOUND");
  EXPECT_EQ(fake_.count("GET", route(unknown)), 1u);
  EXPECT_EQ(fake_.count("POST", route(unknown) + "/recover"), 1u);
  EXPECT_TRUE(nothing_registered());
  // The page's read of it says the same, and its cancel is the platform's answer.
  auto read = call("cloud_action_get", bj::object{{"owner", kAccountA}, {"id", base::to_string(unknown.id)}});
  EXPECT_EQ(read.json, "\"ACTION_NOT_FOUND\"");
  auto cancel = call("cloud_action_cancel", bj::object{{"owner", kAccountA}, {"id", base::to_string(unknown.id)}});
  EXPECT_EQ(cancel.json, "\"ACTION_NOT_FOUND\"");
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
