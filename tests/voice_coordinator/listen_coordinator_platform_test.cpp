// The Listen coordinator against the fake platform, through the program's cloud-action client and
// the real cloud-action files: a transcript with two questions gets two answers, each a live_answer
// that names the detection that found it, with its pending marker kept for recovery; a detection
// still running on the platform is read back about once a second until it settles.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <mutex>
#include <thread>

#include "cloud_actions/cloud_action_fixture.hpp"
#include "cloud_actions/pending/pending_markers.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "records/listen_answer.hpp"
#include "voice_session/fake_listen_clock.hpp"
#include "support/fake_platform/fake_platform_voice_actions.hpp"
#include "voice/coordinator/transcript_store.hpp"
#include "voice/coordinator/voice_cloud_actions.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
using cloud_actions::test::CloudActionTest;
using cloud_actions::test::kStartRoute;

constexpr const char* kSession = "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b";

// The action client, its files and the local transcript are the program's own; the platform, the
// clock, the context builders and the delivery of answers are test doubles. The host's callbacks
// run while the test thread is polling, so what they collect is guarded by mutex_.
class PlatformCoordinator : public CloudActionTest {
 protected:
  PlatformCoordinator() {
    tolvek::test::install_fake_voice_answers(fake_, answers_);
    records::Lease lease;
    // Ten of either kind is more than these tests use, at most one detection and two answers, so
    // the limits hold nothing back.
    lease.classification_limit = 10;
    lease.auto_answer_limit = 10;
    session_ = std::make_shared<ListenSharedState>(lease, *app_.app_data_dir() / "listen-session.json",
                                                   std::make_shared<LeaseClock>(), stop_.first.subscribe(),
                                                   end_.first.subscribe(), *base::parse_uuid(kSession), owner_, clock_);
    host_->session_id = kSession;
    host_->project_id = "project-1";
    host_->owner = owner_;
    host_->clock = clock_;
    VoiceSessionBinding binding;
    binding.session = session_;
    binding.files = VoiceActionFiles{&base::posix_file_system(), *app_.app_data_dir(), owner_,
                                     app_.blocking().executor()};
    // The session's local transcript, which every action's window is read from.
    auto opened = run(open_local_transcript(app_.blocking().executor(), *app_.app_data_dir(), *base::parse_uuid(kSession),
                                            "project-1", owner_, base::UtcTime{}));
    // An ASSERT can't be used in a constructor, because it returns from the function. On failure
    // transcript_ stays empty instead, and say ends the test when it finds it so.
    EXPECT_TRUE(opened) << opened.error();
    if (opened) transcript_.emplace(std::move(*opened));
    binding.platform_run = [this](const records::ActionRequest& request, bool resume, StopSignal& stop,
                                  StopSignal& close, const StreamDeltaHandler& on_delta, bool& rejected) {
      return cloud_actions::drive_voice_action(
          app_, owner_, request, resume, stop, close,
          [&on_delta](const std::string& text, bool reset) { on_delta(StreamDelta{text, reset}); }, rejected);
    };
    // Nothing in this fixture scripts the cloud actions themselves; the binding connects the host
    // to platform_run, so it has to be in place before a test starts the coordinator.
    bind_voice_cloud_actions(*host_, std::move(binding));
    host_->coordinator_status_update = [](std::optional<std::string>, std::string,
                                          std::optional<std::string>) -> boost::asio::awaitable<void> { co_return; };
    host_->fail_listen_from_coordinator = [this](std::string code) -> boost::asio::awaitable<void> {
      std::lock_guard lock(mutex_);
      failures_.push_back(std::move(code));
      co_return;
    };
    host_->finish_listen_from_coordinator = []() -> boost::asio::awaitable<void> { co_return; };
    host_->record_performance = [this](bj::object record) {
      std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    };
    host_->build_question_context = []() -> boost::asio::awaitable<Result<std::string>> {
      co_return std::string("question context");
    };
    host_->build_answer_context = [](std::string, std::vector<records::SessionHistoryTurn>,
                                     bool) -> boost::asio::awaitable<Result<std::string>> {
      co_return std::string("answer context");
    };
    // Turns a model's answer into a capture with exactly one task. The result is read without a
    // check, so the snapshot must hold one; text that doesn't parse gives INVALID_AI_RESULT.
    host_->read_answer = [](records::ActionSnapshot snapshot,
                            const records::ModelVoiceQuestion& question) -> Result<records::CaptureResult> {
      auto answer = records::model_voice_answer_parse(*snapshot.result);
      if (!answer) return fail(std::string("INVALID_AI_RESULT"));
      records::CaptureResult capture;
      records::CaptureTask task;
      task.question = question.question;
      task.answer = answer->answer;
      capture.tasks.push_back(std::move(task));
      return capture;
    };
    host_->emit_voice_answer = [this](const records::CaptureResult& answer, std::string_view) {
      std::lock_guard lock(mutex_);
      answers_given_.push_back(answer.tasks.front().answer);
      return Status{};
    };
  }
  ~PlatformCoordinator() override {
    // A test that failed before its start call has nothing to stop. After a normal end the
    // coordinator has already been stopped, so the loop below is passed over and blocking_stop is
    // simply called a second time.
    if (!coordinator_) return;
    // After a failed case the coordinator may sleep on the stepped clock, which moves only when told:
    // keep it moving until the stop is seen, so that a failure ends the test instead of hanging it.
    coordinator_->request_stop();
    // The limit is in real time, while one pass of the loop moves the stepped clock by a second: a
    // sleep of 5 s is over after five passes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (coordinator_->running() && std::chrono::steady_clock::now() < give_up) {
      clock_->advance(std::chrono::seconds(1));
      std::this_thread::yield();
    }
    coordinator_->blocking_stop();
  }

  void say(std::string text, std::uint64_t start_ms, std::uint64_t end_ms) {
    // On the disk first, as the session task writes it before the coordinator hears of the turn.
    ASSERT_TRUE(transcript_);
    auto written = run(append_transcript_turn(app_.blocking().executor(), *transcript_,
                                              TurnInput{text, records::TurnSource::system, start_ms, end_ms}));
    ASSERT_TRUE(written) << written.error();
    // The lambda captures nothing and takes the shared pointers by value, so the coroutine frame
    // itself keeps the state and the signal alive while the commit runs. s and e are positions in
    // the audio; at is the instant of the commit on the stepped clock.
    auto body = [](std::shared_ptr<CoordinatorState> state, std::shared_ptr<runtime::Notify> signal, std::string t,
                   std::uint64_t s, std::uint64_t e, std::uint64_t at) -> boost::asio::awaitable<Result<bool>> {
      auto committing = commit_coordinator_turn(*state, *signal, std::move(t), records::TurnSource::system, s, e, at);
      co_await std::move(committing);
      co_return true;
    };
    ASSERT_TRUE(run(body(state_, turn_signal_, std::move(text), start_ms, end_ms, clock_->now_ns())));
  }
  // The condition is called with mutex_ held, so it may read the collected lists directly but must
  // not lock mutex_ itself, which is not recursive. The second function reports whether anyone is
  // waiting on the turn signal.
  bool run_until(const std::function<bool()>& done) {
    return clock_->run_until(
        [&] {
          std::lock_guard lock(mutex_);
          return done();
        },
        [&] { return turn_signal_->waiting() > 0; });
  }
  // Counts the starts the platform saw and not the polls: the condition adds 1 for a POST to the
  // start route and 0 for anything else.
  std::size_t starts() const {
    std::size_t n = 0;
    for (auto& r : fake_.requests()) n += r.method == "POST" && r.target == kStartRoute;
    return n;
  }

  std::shared_ptr<tolvek::test::FakeVoiceAnswers> answers_ = std::make_shared<tolvek::test::FakeVoiceAnswers>();
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> end_ = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finish_ = runtime::make_watch(false);
  std::shared_ptr<ListenSharedState> session_;
  std::optional<LocalTranscript> transcript_;
  std::shared_ptr<CoordinatorHost> host_ = std::make_shared<CoordinatorHost>();
  std::shared_ptr<CoordinatorState> state_ = std::make_shared<CoordinatorState>();
  std::shared_ptr<runtime::Notify> turn_signal_ = std::make_shared<runtime::Notify>();
  // The destructor stops it before any member goes. That order matters: mutex_ and the lists below
  // are destroyed before this pointer, and the host's callbacks write to them.
  std::unique_ptr<ListenCoordinator> coordinator_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
  std::vector<bj::object> records_;
  std::vector<std::string> answers_given_;
};

TEST_F(PlatformCoordinator, TwoQuestionsGetTwoAnswersWithTheirMarkersKeptForRecovery) {
  sign_in();
  answers_->push_decision(
      R"({"decision":"answer","questions":[{"noteTitle":"X","question":"What is X?"},{"noteTitle":"Y","question":"What is Y?"}]})");
  coordinator_ = start_listen_coordinator(app_.workers().executor(), host_, state_, turn_signal_, finish_.second);
  // Both turns are committed before run_until moves the stepped clock, and one detection over the
  // range 0 to 2 is expected for them, not two.
  say("What is X?", 0, 1000);
  say("And what is Y?", 1100, 2500);
  ASSERT_TRUE(run_until([&] { return answers_given_.size() == 2; }));
  // After this call the callbacks no longer run, so the lists can be read without the lock.
  coordinator_->blocking_stop();

  const auto sent = answers_->requests();
  // One detection and two answers. The checks below depend on this order: sent[0] is the detection
  // and sent[i + 1] the answer to question i.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].at("kind"), "question_detection");
  EXPECT_EQ(bj::serialize(sent[0].at("audio")),
            R"({"after_seq":0,"through_seq":2,"context":"question context","question":null})");
  const std::string detection(sent[0].at("id").as_string());
  // Each action carried the turns of the real transcript it was about.
  for (const auto& request : sent) {
    const bj::array& turns = request.at("local_content").at("transcript").as_array();
    ASSERT_EQ(turns.size(), 2u) << bj::serialize(request);
    EXPECT_EQ(turns[0].at("text"), "What is X?");
    EXPECT_EQ(turns[1].at("text"), "And what is Y?");
  }
  EXPECT_TRUE(sent[0].at("local_content").at("detection").is_null());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sent[i + 1].at("kind"), "live_answer");
    // The question reference and the local content both name the detection by its id, and the
    // index selects the question in its list: 0 for X, 1 for Y. The reply text repeats index and
    // id, which ties an answer to its own request.
    const bj::object& question = sent[i + 1].at("audio").at("question").as_object();
    EXPECT_EQ(question.at("action_id").as_string(), detection);
    EXPECT_EQ(question.at("index").to_number<std::uint64_t>(), i);
    EXPECT_EQ(sent[i + 1].at("local_content").at("detection").at("action_id").as_string(), detection);
    EXPECT_EQ(answers_given_[i], "Answer " + std::to_string(i) + " for " + detection);
  }
  EXPECT_TRUE(failures_.empty());

  // The detection's marker went when it settled; each answer's stays, with what a restart needs.
  auto markers = cloud_actions::list_pending_actions(
      base::posix_file_system(), cloud_actions::owner_actions_dir(*app_.app_data_dir(), owner_), owner_);
  ASSERT_TRUE(markers) << markers.error();
  ASSERT_EQ(markers->size(), 2u);
  for (const auto& item : *markers) {
    EXPECT_EQ(item.marker.kind, records::ActionKind::live_answer);
    ASSERT_TRUE(item.marker.recovery);
    EXPECT_EQ(item.marker.recovery->project_id, "project-1");
  }
}

TEST_F(PlatformCoordinator, ADetectionStillRunningIsPolledUntilItSettles) {
  sign_in();
  // The platform accepts the next start but leaves the action running, so the reply to the start
  // can't settle it.
  answers_->hold_next_start();
  coordinator_ = start_listen_coordinator(app_.workers().executor(), host_, state_, turn_signal_, finish_.second);
  say("Is anyone there?", 0, 1000);
  // The action runs on the platform; the host reads it back about once a second.
  std::string id;
  // Besides counting, this stores the id of the last request, which the settling below needs.
  // Until a request has come in it returns 0, as there is no action path to count yet.
  auto gets = [&] {
    for (const auto& request : answers_->requests()) id = std::string(request.at("id").as_string());
    return id.empty() ? 0u : fake_.count("GET", std::string(tolvek::test::FakePlatform::kApiPrefix) + "ai/actions/" + id);
  };
  // Two reads show that the polling repeats; one could be a single look after the start.
  ASSERT_TRUE(run_until([&] { return gets() >= 2; }));
  EXPECT_TRUE(records_.empty());
  ASSERT_TRUE(fake_.settle_running_action(
      id, bj::object{{"id", id},
                     {"status", "completed"},
                     {"result", R"({"decision":"none","questions":[]})"},
                     {"error_code", nullptr},
                     {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                     {"expires_at", "2099-01-01T00:00:00Z"}}));
  // A later read brings the settled result, and only then is the decision recorded.
  ASSERT_TRUE(run_until([&] { return !records_.empty(); }));
  coordinator_->blocking_stop();
  EXPECT_EQ(records_[0].at("decision"), "none");
  EXPECT_EQ(starts(), 1u);  // followed, never started again
  EXPECT_TRUE(failures_.empty());
}

}  // namespace
}  // namespace tolvek::voice
