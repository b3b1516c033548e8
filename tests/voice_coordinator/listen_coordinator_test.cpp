// The Listen coordinator on a stepped clock with a scripted host: questions found in the transcript
// are answered once each and in order, a deferral waits for the quiet deadline and then asks again
// with a final request, and every failure class gets its wait (1 s, 5 s, none), its single retry and
// its decision. The host answers at once; every operation is logged for the checks.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/uuid.hpp"
#include "records/listen_answer.hpp"
#include "runtime/task.hpp"
#include "voice_session/fake_listen_clock.hpp"
#include "voice/coordinator/listen_coordinator.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using records::ActionSnapshot;
using records::ActionStatus;

constexpr const char* kSession = "2f1e0c7a-3b4d-4c5e-8f60-718293a4b5c6";

// A scripted detection reply: a failure code, or a snapshot.
struct Reply {
  std::optional<std::string> code;
  ActionStatus status = ActionStatus::completed;
  std::optional<std::string> result;
};
Reply result(std::string text) { return Reply{std::nullopt, ActionStatus::completed, std::move(text)}; }
Reply failure(std::string code) { return Reply{std::move(code), ActionStatus::completed, std::nullopt}; }
// A snapshot without its result. In the failure table, completed gives a result that has expired
// and running gives an action that is still pending.
Reply snapshot_only(ActionStatus status) { return Reply{std::nullopt, status, std::nullopt}; }

// Builds a detection result from pairs of title and question. The serializer does the quoting, so
// a question may hold quotes here. An empty list would give the very text that the failure table
// expects to be undecodable.
std::string answer_of(std::vector<std::pair<std::string, std::string>> questions) {
  boost::json::array list;
  for (auto& [title, question] : questions) list.push_back({{"noteTitle", title}, {"question", question}});
  return boost::json::serialize(boost::json::object{{"decision", "answer"}, {"questions", list}});
}
// A member of a record as JSON text.
std::string field(const boost::json::object& record, std::string_view key) {
  // The value comes back as JSON text: strings keep their quotes, a null member reads as null, and
  // a missing member gets a text of its own, so a check can tell the last two apart.
  const boost::json::value* value = record.if_contains(key);
  return value ? boost::json::serialize(*value) : "<absent>";
}

const std::string kNone = R"({"decision":"none","questions":[]})";
const std::string kDefer = R"({"decision":"defer","questions":[]})";

struct Status_ {
  std::optional<std::string> error;
  std::string phase;
  std::optional<std::string> transcript;
};

// script queues the detection replies, say commits a turn, run_until moves the clock until a
// condition holds, and the host's operations write down what the coordinator did. Answers need no
// script, because run makes them from the question.
class Coordinator : public testing::Test {
 protected:
  Coordinator() {
    host_->session_id = kSession;
    host_->project_id = "project-1";
    host_->clock = clock_;
    host_->await_rate_limit_slot = [](VoiceWindow, StopSignal& stop) -> boost::asio::awaitable<Status> {
      if (stop.borrow()) co_return fail(std::string("ACTION_CANCELLED"));
      co_return Status{};
    };
    host_->record_rate_limit_admission = [this](VoiceWindow window) {
      std::lock_guard lock(mutex_);
      admissions_.push_back(window);
    };
    host_->run_voice_cloud_action = [this](records::ActionRequest request, StopSignal&, StreamDeltaHandler on_delta,
                                           std::optional<AnswerContext> context)
        -> boost::asio::awaitable<Result<ActionSnapshot>> { co_return run(std::move(request), on_delta, context); };
    host_->coordinator_status_update = [this](std::optional<std::string> error, std::string phase,
                                              std::optional<std::string> transcript) -> boost::asio::awaitable<void> {
      log([&] { statuses_.push_back({std::move(error), std::move(phase), std::move(transcript)}); });
      co_return;
    };
    host_->fail_listen_from_coordinator = [this](std::string code) -> boost::asio::awaitable<void> {
      log([&] { failures_.push_back(std::move(code)); });
      co_return;
    };
    host_->finish_listen_from_coordinator = [this]() -> boost::asio::awaitable<void> {
      log([&] { ++finishes_; });
      co_return;
    };
    host_->record_performance = [this](boost::json::object record) {
      log([&] { records_.push_back(std::move(record)); });
    };
    host_->build_question_context = []() -> boost::asio::awaitable<Result<std::string>> {
      co_return std::string("question context");
    };
    // The size of the history is put into the context text, so a test can read from the request
    // how many earlier questions the coordinator passed on.
    host_->build_answer_context = [](std::string question, std::vector<records::SessionHistoryTurn> history,
                                     bool) -> boost::asio::awaitable<Result<std::string>> {
      co_return "answer context for " + question + " after " + std::to_string(history.size());
    };
    host_->read_answer = [](ActionSnapshot snapshot,
                            const records::ModelVoiceQuestion& question) -> Result<records::CaptureResult> {
      auto answer = records::model_voice_answer_parse(*snapshot.result);
      if (!answer) return fail(std::string("INVALID_AI_RESULT"));
      records::CaptureResult capture;
      capture.note_title = question.note_title;
      records::CaptureTask task;
      task.question = question.question;
      task.answer = answer->answer;
      capture.tasks.push_back(std::move(task));
      return capture;
    };
    host_->emit_voice_answer = [this](const records::CaptureResult& answer, std::string_view question) {
      log([&] { answers_.emplace_back(question, answer.tasks.front().answer); });
      return Status{};
    };
    host_->emit_voice_answer_progress = [this](std::string_view, std::string_view text) {
      log([&] { progress_.emplace_back(text); });
      return Status{};
    };
  }
  // Stops the task before the members are destroyed, since its callbacks lock mutex_ and write to
  // the lists, which go before coordinator_. The pointer is null when a test failed before its
  // start call.
  ~Coordinator() override {
    if (coordinator_) coordinator_->blocking_stop();
  }

  // Runs the change with mutex_ held. The change must not call log or run, which lock the same
  // non-recursive mutex.
  template <typename F>
  void log(F&& change) {
    std::lock_guard lock(mutex_);
    change();
  }

  Result<ActionSnapshot> run(records::ActionRequest request, const StreamDeltaHandler& on_delta,
                             const std::optional<AnswerContext>& context) {
    Reply reply;
    {
      // The lock covers only the choice of the reply. It is released before on_delta, because a
      // delta can reach emit_voice_answer_progress, whose log call would lock mutex_ again on the
      // same thread.
      std::lock_guard lock(mutex_);
      if (request.kind == records::ActionKind::question_detection) {
        detections_.push_back(request);
        detection_times_.push_back(clock_->now_ns());
        if (replies_.empty()) return fail(std::string("TEST_SCRIPT_EXHAUSTED"));
        reply = replies_.front();
        replies_.pop_front();
      } else {
        answer_requests_.push_back(request);
        answer_contexts_.push_back(context);
        // The question goes into the JSON text as it is, so the questions in these tests must not
        // contain quotes or backslashes. An answer request must come with a context, as the
        // question is taken from there.
        reply = result(R"({"answer":"A to )" + context->question + "\"}");
        if (auto failing = answer_failures_.find(context->question); failing != answer_failures_.end()) {
          reply = failure(failing->second);
          // A failure is used once: a retry of the same question would succeed, which lets a test
          // see whether one was made.
          answer_failures_.erase(failing);
        }
      }
    }
    if (reply.code) return fail(*reply.code);
    if (request.kind == records::ActionKind::live_answer) {
      // The answer streams in two pieces at one instant: the first shows, the second is held back.
      const std::string& text = *reply.result;
      // The first 15 characters end right after the words A to, inside the unfinished JSON string:
      // 11 for the brace, the key and the opening quote, then 4 for the words. The test with two
      // questions expects just these words as the first progress.
      on_delta({text.substr(0, 15), false});
      on_delta({text.substr(15), false});
    }
    ActionSnapshot snapshot;
    snapshot.id = request.id;
    snapshot.status = reply.status;
    snapshot.result = reply.result;
    return snapshot;
  }

  void script(std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    replies_.insert(replies_.end(), replies.begin(), replies.end());
  }
  // The new coordinator starts before the assignment destroys the old one, and both would share
  // the host and the script. A test that starts a second one therefore stops the first beforehand.
  void start() {
    coordinator_ = start_listen_coordinator(runtime_, host_, state_, turn_signal_, finish_.second);
  }
  // A system turn committed now, spanning [start_ms, end_ms) of the session's audio.
  void say(std::string text, std::uint64_t start_ms, std::uint64_t end_ms) {
    // The audio times come from the caller, while the commit instant is read from the stepped
    // clock; the quiet deadline counts from that instant.
    auto committing = commit_coordinator_turn(*state_, *turn_signal_, std::move(text), records::TurnSource::system,
                                              start_ms, end_ms, clock_->now_ns());
    ASSERT_TRUE(runtime::block_on(runtime_, std::move(committing)));
  }
  // The condition is called with mutex_ held, so it reads the lists without locking. It should
  // name all that a test checks afterwards: answers and statuses arrive in separate calls, so one
  // may be there before the other.
  bool run_until(const std::function<bool()>& done) {
    return clock_->run_until(
        [&] {
          std::lock_guard lock(mutex_);
          return done();
        },
        [&] { return turn_signal_->waiting() > 0; });
  }
  // The mark is the end of the half-open range of classified turns: after turns 0 and 1 it is 2.
  // It is read under the state's own lock, not mutex_, and the coroutine's parameter keeps the
  // state alive during the read.
  std::uint64_t handled_mark() {
    auto reading = [](std::shared_ptr<CoordinatorState> state) -> boost::asio::awaitable<std::uint64_t> {
      auto marking = state->with_locked([](const CoordinatorRecords& r) { return r.queue.handled_mark; });
      co_return co_await std::move(marking);
    };
    return *runtime::block_on(runtime_, reading(state_));
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  std::shared_ptr<test::FakeListenClock> clock_ = std::make_shared<test::FakeListenClock>();
  std::shared_ptr<CoordinatorHost> host_ = std::make_shared<CoordinatorHost>();
  std::shared_ptr<CoordinatorState> state_ = std::make_shared<CoordinatorState>();
  std::shared_ptr<runtime::Notify> turn_signal_ = std::make_shared<runtime::Notify>();
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finish_ = runtime::make_watch(false);
  std::unique_ptr<ListenCoordinator> coordinator_;

  std::mutex mutex_;
  std::deque<Reply> replies_;
  std::map<std::string, std::string> answer_failures_;  // question -> the code its next answer fails with
  std::vector<records::ActionRequest> detections_;
  std::vector<std::uint64_t> detection_times_;
  std::vector<records::ActionRequest> answer_requests_;
  std::vector<std::optional<AnswerContext>> answer_contexts_;
  std::vector<VoiceWindow> admissions_;
  std::vector<Status_> statuses_;
  std::vector<std::string> failures_;
  int finishes_ = 0;
  std::vector<boost::json::object> records_;
  std::vector<std::pair<std::string, std::string>> answers_;
  std::vector<std::string> progress_;
};

TEST_F(Coordinator, TwoQuestionsInTheTranscriptGetTwoAnswersInOrder) {
  script({result(answer_of({{"X", "What is X?"}, {"Y", "What is Y?"}}))});
  start();
  say("So, what is X?", 0, 1500);
  say("And what is Y?", 1600, 3000);
  // Two questions give four statuses, one when answering starts and one when it is over. Waiting
  // for both lists keeps the checks below from reading a half-finished round.
  ASSERT_TRUE(run_until([&] { return answers_.size() == 2 && statuses_.size() == 4; }));

  EXPECT_EQ(answers_, (std::vector<std::pair<std::string, std::string>>{{"What is X?", "A to What is X?"},
                                                                         {"What is Y?", "A to What is Y?"}}));
  // One detection over both turns: the half-open range of their ordinals.
  ASSERT_EQ(detections_.size(), 1u);
  const records::AudioInput& audio = *detections_[0].audio;
  EXPECT_EQ(audio.after_seq, 0u);
  EXPECT_EQ(audio.through_seq, 2u);
  EXPECT_FALSE(audio.final);
  EXPECT_EQ(audio.context, "question context");
  // Each answer names the detection and the question's index; the second one sees the first in its
  // history.
  ASSERT_EQ(answer_requests_.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(answer_requests_[i].audio->question->action_id, detections_[0].id);
    EXPECT_EQ(answer_requests_[i].audio->question->index, i);
  }
  EXPECT_EQ(answer_requests_[1].audio->context, "answer context for What is Y? after 1");
  EXPECT_EQ(answer_contexts_[0]->note_title, "X");
  // The status follows each question: answering it, then listening with the transcript emptied.
  ASSERT_EQ(statuses_.size(), 4u);
  EXPECT_EQ(statuses_[0].phase, "answering");
  EXPECT_EQ(statuses_[0].transcript, "What is X?");
  EXPECT_EQ(statuses_[1].phase, "listening");
  EXPECT_EQ(statuses_[1].transcript, "");
  EXPECT_EQ(statuses_[2].transcript, "What is Y?");
  // The answer's text streamed: the first piece showed at once.
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.front(), "A to");
  // One record of the decision.
  ASSERT_EQ(records_.size(), 1u);
  const boost::json::object& record = records_[0];
  EXPECT_EQ(field(record, "decision"), R"("answer")");
  EXPECT_EQ(field(record, "questionCount"), "2");
  EXPECT_EQ(field(record, "afterSeq"), "0");
  EXPECT_EQ(field(record, "throughSeq"), "2");
  EXPECT_EQ(field(record, "finalCall"), "null");
  EXPECT_EQ(field(record, "deferredForMs"), "null");
  EXPECT_EQ(field(record, "errorCode"), "null");
  EXPECT_EQ(field(record, "sessionId"), std::string("\"") + kSession + "\"");
  EXPECT_EQ(handled_mark(), 2u);
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Coordinator, AQuestionAnsweredBeforeIsNotAnsweredAgain) {
  // The second reply spells the first question in lower case, with a comma and no question mark.
  // It still counts as the same question, so only Z is sent for an answer.
  script({result(answer_of({{"X", "What is X?"}})),
          result(answer_of({{"X", "what is, X"}, {"Z", "What is Z?"}}))});
  start();
  say("What is X?", 0, 1000);
  ASSERT_TRUE(run_until([&] { return answers_.size() == 1 && statuses_.size() == 2; }));
  say("Again, what is X? And what is Z?", 2000, 4000);
  ASSERT_TRUE(run_until([&] { return detections_.size() == 2 && answers_.size() == 2 && statuses_.size() == 4; }));
  EXPECT_EQ(answers_[1].first, "What is Z?");
  EXPECT_EQ(answer_requests_.size(), 2u);
  // The repeat left no status behind.
  EXPECT_EQ(statuses_[2].transcript, "What is Z?");
  // The second window starts after the first.
  EXPECT_EQ(detections_[1].audio->after_seq, 1u);
  EXPECT_EQ(detections_[1].audio->through_seq, 2u);
}

TEST_F(Coordinator, ADeferralWaitsForTheQuietDeadlineAndThenAsksWithAFinalRequest) {
  script({result(kDefer), result(kNone)});
  start();
  say("Let me think about how to ask", 0, 2000);
  const std::uint64_t said_at = clock_->now_ns();
  ASSERT_TRUE(run_until([&] { return records_.size() == 2; }));
  ASSERT_EQ(detections_.size(), 2u);
  EXPECT_FALSE(detections_[0].audio->final);
  EXPECT_TRUE(detections_[1].audio->final);
  // Not asked again before the last turn's instant + 5 s.
  EXPECT_GE(detection_times_[1], said_at + 5'000'000'000);
  EXPECT_EQ(field(records_[0], "decision"), R"("defer")");
  EXPECT_EQ(field(records_[1], "finalCall"), R"("quiet")");
  // The time counts from the first "defer" and not from the turn. That reply comes somewhat after
  // the turn, so the wait up to the 5 s deadline can be shorter than 5,000 ms; the bound leaves
  // one second for it.
  EXPECT_GE(std::stoull(field(records_[1], "deferredForMs")), 4'000u);
  EXPECT_EQ(handled_mark(), 1u);
}

TEST_F(Coordinator, ADeferralWithNewTurnsAsksAgainWithoutWaitingAndKeepsItsStart) {
  script({result(kDefer), result(kNone)});
  start();
  say("First part", 0, 1000);
  ASSERT_TRUE(run_until([&] { return records_.size() == 1; }));
  // This second passes between the deferral and the new turn. It must show in deferredForMs below:
  // at least 1,000 means that the time runs from the first deferral and isn't reset by the new
  // turn.
  clock_->advance(1s);
  say("second part of the question", 1200, 2500);
  ASSERT_TRUE(run_until([&] { return records_.size() == 2; }));
  EXPECT_FALSE(detections_[1].audio->final);  // new turns: not final
  EXPECT_EQ(detections_[1].audio->through_seq, 2u);
  EXPECT_GE(std::stoull(field(records_[1], "deferredForMs")), 1'000u);
}

TEST_F(Coordinator, AFullWindowIsAskedAtOnceWithAFinalCapacityRequest) {
  // A single turn of 2,400 characters fills the window, so the coordinator doesn't wait for more
  // and its first request is final. Only one reply is scripted: a second request would fail with
  // TEST_SCRIPT_EXHAUSTED.
  script({result(kDefer)});
  start();
  say(std::string(2'400, 'a'), 0, 1000);
  ASSERT_TRUE(run_until([&] { return records_.size() == 1; }));
  EXPECT_TRUE(detections_[0].audio->final);
  EXPECT_EQ(field(records_[0], "finalCall"), R"("capacity")");
  EXPECT_EQ(field(records_[0], "atCapacity"), "true");
  EXPECT_EQ(handled_mark(), 1u);  // a final "defer" counts as classified
}

TEST_F(Coordinator, EachFailureClassGetsItsWaitRetryAndDecision) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    // The waits expected before a retry, in order; an empty list means that no pause was taken,
    // whether or not there was a retry.
    std::vector<std::chrono::nanoseconds> pauses;
    std::size_t requests;
    std::string decision;                  // of the last record, "" for none
    std::optional<std::string> error;      // its errorCode
    std::optional<std::string> listen_fail;
  };
  // Rate limiting waits 5 s, a busy slot or an unavailable service 1 s, and an expired result is
  // asked for again without a wait. The second RATE_LIMITED is final. An unavailable platform or a
  // pending action isn't retried, but Listen goes on; a hard error or an undecodable result, here
  // "answer" with no questions, ends it.
  const std::vector<Case> cases = {
      {"rate limited twice", {failure("RATE_LIMITED"), failure("RATE_LIMITED")}, {5s}, 2, "unavailable", "RATE_LIMITED", {}},
      {"service unavailable then none", {failure("SERVICE_UNAVAILABLE"), result(kNone)}, {1s}, 2, "none", {}, {}},
      {"slot busy then none", {failure("ACTION_SLOT_BUSY"), result(kNone)}, {1s}, 2, "none", {}, {}},
      {"expired result then none", {snapshot_only(ActionStatus::completed), result(kNone)}, {}, 2, "none", {}, {}},
      {"platform unavailable", {failure("PLATFORM_UNAVAILABLE")}, {}, 1, "unavailable", "PLATFORM_UNAVAILABLE", {}},
      {"still pending", {snapshot_only(ActionStatus::running)}, {}, 1, "unavailable", "CLOUD_ACTION_PENDING", {}},
      {"hard error", {failure("ACCOUNT_CHANGED")}, {}, 1, "", {}, "ACCOUNT_CHANGED"},
      {"undecodable result", {result(R"({"decision":"answer","questions":[]})")}, {}, 1, "", {}, "INVALID_AI_RESULT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock has no earlier pauses, and the new state starts turn numbers and the handled
    // mark at 0, so the case can expect a mark of 1. The host must get the same clock, or
    // run_until would move one that the coordinator doesn't sleep on.
    clock_ = std::make_shared<test::FakeListenClock>();
    host_->clock = clock_;
    state_ = std::make_shared<CoordinatorState>();
    {
      std::lock_guard lock(mutex_);
      detections_.clear();
      records_.clear();
      failures_.clear();
      statuses_.clear();
    }
    script(c.replies);
    start();
    say("Is this a question?", 0, 1000);
    // The number of requests alone is reached as soon as the last one arrives, before its outcome
    // is handled; the record or the failure shows that the cycle is over.
    ASSERT_TRUE(run_until([&] { return detections_.size() == c.requests && (!records_.empty() || !failures_.empty()); }));
    coordinator_->blocking_stop();
    EXPECT_EQ(clock_->slept(SleepKind::pause), c.pauses);
    EXPECT_EQ(detections_.size(), c.requests);
    if (c.listen_fail) {
      EXPECT_EQ(failures_, std::vector<std::string>{*c.listen_fail});
      EXPECT_TRUE(records_.empty());  // no decision for a failure that ends Listen
      continue;
    }
    EXPECT_TRUE(failures_.empty());
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(field(records_[0], "decision"), "\"" + c.decision + "\"");
    if (c.error) {
      EXPECT_EQ(field(records_[0], "errorCode"), "\"" + *c.error + "\"");
      EXPECT_EQ(field(records_[0], "questionCount"), "0");
      ASSERT_EQ(statuses_.size(), 1u);
      EXPECT_EQ(statuses_[0].error, c.error);
      EXPECT_EQ(statuses_[0].phase, "listening");
    }
    EXPECT_EQ(handled_mark(), 1u);  // the window is never sent again
    // A retry is a new action with a fresh id over the same window.
    if (c.requests == 2) {
      EXPECT_NE(detections_[0].id, detections_[1].id);
    }
  }
}

TEST_F(Coordinator, StopDuringTheRetryWaitEndsTheTaskWithoutARecord) {
  script({failure("RATE_LIMITED"), result(kNone)});
  start();
  say("Anything?", 0, 1000);
  ASSERT_TRUE(run_until([&] { return detections_.size() == 1; }));
  // The 5 s wait is pending now (the stepped clock moves only while the test runs it).
  coordinator_->blocking_stop();
  // Nothing moved the clock during the stop, so the stop itself ended the 5 s wait. One detection
  // and no record show that the retry, which would have taken the second scripted reply, was not
  // made.
  EXPECT_FALSE(coordinator_->running());
  EXPECT_EQ(detections_.size(), 1u);
  EXPECT_TRUE(records_.empty());
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Coordinator, AnUnavailableAnswerIsShownAndTheNextQuestionIsStillAnswered) {
  // Set before the start, so no lock is needed. The entry is used up by one failure: had the
  // coordinator retried, Y would have been answered and there would be four requests.
  answer_failures_["What is Y?"] = "PLATFORM_UNAVAILABLE";
  script({result(answer_of({{"X", "What is X?"}, {"Y", "What is Y?"}, {"Z", "What is Z?"}}))});
  start();
  say("What is X? What is Y? What is Z?", 0, 3000);
  ASSERT_TRUE(run_until([&] { return answers_.size() == 2 && statuses_.size() == 6; }));
  EXPECT_EQ(answers_[0].first, "What is X?");
  EXPECT_EQ(answers_[1].first, "What is Z?");
  EXPECT_EQ(answer_requests_.size(), 3u);  // no retry for an unavailable platform
  // Index 3 is the closing status of the second question. It carries the code and keeps the
  // question's text, while an answered question closes with an empty one.
  EXPECT_EQ(statuses_[3].error, "PLATFORM_UNAVAILABLE");
  EXPECT_EQ(statuses_[3].phase, "listening");
  EXPECT_EQ(statuses_[3].transcript, "What is Y?");
  EXPECT_TRUE(failures_.empty());
}

TEST_F(Coordinator, ADemoSessionFinishesAfterItsFirstAnswerAndNeverRetries) {
  host_->demo_scenario_id = "scenario-1";
  script({result(answer_of({{"X", "What is X?"}, {"Y", "What is Y?"}}))});
  start();
  say("What is X? What is Y?", 0, 2000);
  ASSERT_TRUE(run_until([&] { return finishes_ == 1; }));
  coordinator_->blocking_stop();
  EXPECT_EQ(answers_.size(), 1u);
  EXPECT_EQ(answer_requests_.size(), 1u);

  // A retryable detection failure fails a demo at once.
  state_ = std::make_shared<CoordinatorState>();
  script({failure("RATE_LIMITED")});
  start();
  say("Another one?", 0, 1000);
  ASSERT_TRUE(run_until([&] { return !failures_.empty(); }));
  EXPECT_EQ(failures_, std::vector<std::string>{"RATE_LIMITED"});
  EXPECT_TRUE(clock_->slept(SleepKind::pause).empty());
}

TEST_F(Coordinator, TheFinishFlagEndsListenNormallyAtTheNextCycle) {
  script({result(kNone)});
  start();
  // The flag is set before the turn comes in, and the coordinator must look at it before it asks:
  // the scripted reply stays unused and no detection is made.
  finish_.first.send(true);
  say("Goodbye", 0, 1000);
  ASSERT_TRUE(run_until([&] { return finishes_ == 1; }));
  EXPECT_TRUE(detections_.empty());
}

TEST(DetectionDecisionRecord, HoldsItsMembersInOrderWithTheWindowEndAndWholeMilliseconds) {
  auto clock = std::make_shared<test::FakeListenClock>();
  CoordinatorHost host;
  host.clock = clock;
  std::vector<boost::json::object> records;
  host.record_performance = [&](boost::json::object record) { records.push_back(std::move(record)); };
  DetectionDecisionContext context;
  context.session_id = *base::parse_uuid(kSession);
  context.action_id = *base::parse_uuid("00000000-0000-4000-8000-000000000001");
  context.after_seq = 30;
  // The context names the last turn itself, while the record gives the end of the half-open range,
  // 41 + 1 = 42. after_seq is written as it is, 30, and this window of 12 turns is not at
  // capacity.
  context.through_seq = 41;
  context.final_call = DeferReason::quiet;
  // 1,999,600,000 ns are 1,999.6 ms and are cut to 1999, not rounded to 2000. In the same way the
  // 250,999,999 ns that pass after request_started become 250.
  context.deferred_for = std::chrono::nanoseconds(1'999'600'000);
  context.request_started = clock->now_ns();
  clock->advance(std::chrono::nanoseconds(250'999'999));
  log_detection_decision(host, context, "unavailable", 0, "RATE_LIMITED", 1'700'000'000'123);
  ASSERT_EQ(records.size(), 1u);
  // A Boost.JSON object keeps its members in the order of insertion, so comparing the text checks
  // that order as well as the values.
  EXPECT_EQ(boost::json::serialize(records[0]),
            std::string(R"({"schemaVersion":1,"eventType":"voice_detection_decision","timestampUnixMs":1700000000123,)") +
                R"("sessionId":")" + kSession +
                R"(","actionId":"00000000-0000-4000-8000-000000000001","decision":"unavailable","questionCount":0,)"
                R"("afterSeq":30,"throughSeq":42,"atCapacity":false,"finalCall":"quiet","deferredForMs":1999,)"
                R"("requestMs":250,"errorCode":"RATE_LIMITED"})");
}

}  // namespace
}  // namespace tolvek::voice
