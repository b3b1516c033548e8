// Context compression steps against a scripted coordinator host: when a step runs at all, what it
// asks the platform for, what it counts, when it fails the Listen session, when the mark moves; and
// the mark's starting value from the kept results after a restart.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "runtime/task.hpp"
#include "support/temp_dir.hpp"
#include "transcript_fixture.hpp"
#include "voice/coordinator/context_compression.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
using records::ActionSnapshot;
using records::ActionStatus;

using test::kOwner;
using test::kSession;

// How the scripted cloud action ends. completed and no_result both return a snapshot with status
// completed, the second without its result; failed_snapshot is a successful Result that holds a
// failed snapshot; error fails the Result itself, so the step gets no snapshot at all.
enum class Run { completed, no_result, failed_snapshot, error };

// What the host does at each operation, and what it saw.
struct Script {
  Status admission;
  // Sends the cancel flag before the admission result is returned. The case pairs it with a
  // failing admission to show that cancellation wins: the step ends quietly and Listen is not
  // failed.
  bool cancel_in_admission = false;
  Run run = Run::completed;
  bool cancel_in_run = false;
};

class Compression : public ::testing::Test {
 protected:
  Compression() { fill(0, 0); }

  // Replaces the whole queue, so turn numbers and the compression mark start again from 0 and
  // nothing of an earlier case is left.
  void fill(std::size_t turns, std::size_t chars) {
    queue_ = std::make_shared<SharedTurnQueue>();
    ASSERT_TRUE(queue_->try_with_locked([&](CoordinatorRecords& r) {
      for (std::size_t i = 0; i < turns; ++i)
        (void)push_detection_turn(r.queue, std::string(chars, 'x'), records::TurnSource::system, 0, 0, 0);
    }));
  }

  // The two operations that read the script hold their own copies of it. A coroutine lambda reads
  // its captures through the closure object, so the returned host has to outlive the awaitables
  // its operations hand out.
  CompressionHost host(const Script& script) {
    CompressionHost h;
    h.await_voice_action_admission = [this, script](VoiceActionGroup group, CancelFlag&) -> boost::asio::awaitable<Status> {
      log_.push_back(group == VoiceActionGroup::classification ? "admit classification" : "admit auto-answer");
      if (script.cancel_in_admission) cancel_->send(true);
      co_return script.admission;
    };
    h.run_voice_cloud_action = [this, script](records::ActionRequest request,
                                  CancelFlag&) -> boost::asio::awaitable<Result<ActionSnapshot>> {
      log_.push_back(fmt::format("run {}-{}", request.audio->after_seq, request.audio->through_seq));
      requests_.push_back(request);
      if (script.cancel_in_run) cancel_->send(true);
      // The result names turn 1 while the case with 100 turns expects a mark of 100: within a
      // running session the mark comes from the requested range, not from the text of the result.
      ActionSnapshot snapshot{request.id, ActionStatus::completed, R"({"through_seq":1})", {}, {}, {}};
      switch (script.run) {
        case Run::completed: break;
        case Run::no_result: snapshot.result.reset(); break;
        case Run::failed_snapshot:
          snapshot.status = ActionStatus::failed;
          snapshot.result.reset();
          snapshot.error_code = "ACTION_NOT_ADMITTED";
          break;
        case Run::error: co_return fail(std::string(base::kActionQueueFull));
      }
      co_return snapshot;
    };
    // Logged in call order with the rest: the cases expect the use after the run, also when the
    // action fails or is cancelled, and no use when admission fails.
    h.record_voice_action_use = [this](VoiceActionGroup group) {
      log_.push_back(group == VoiceActionGroup::classification ? "use classification" : "use auto-answer");
    };
    h.fail_listen_from_coordinator = [this](std::string code) -> boost::asio::awaitable<void> {
      log_.push_back("fail " + code);
      co_return;
    };
    return h;
  }

  // Runs one step to its end. The watch is new for each step, so a cancellation sent in one case
  // can't reach the next, and the sender must be in cancel_ before the step starts because the
  // host's operations send through it.
  void step(const Script& script) {
    auto [sender, receiver] = runtime::make_watch<bool>(false);
    cancel_.emplace(std::move(sender));
    ASSERT_TRUE(runtime::block_on(runtime_, run_context_compression(std::move(receiver), {kSession, kOwner}, queue_,
                                                                    host(script))));
  }

  std::uint64_t mark() const {
    return queue_->try_with_locked([](const CoordinatorRecords& r) { return r.queue.compressed_through; }).value();
  }

  runtime::Runtime runtime_{runtime::RuntimeOptions{.workers = 1, .blocking_threads = 1}};
  std::shared_ptr<SharedTurnQueue> queue_;
  std::optional<runtime::WatchSender<bool>> cancel_;
  std::vector<std::string> log_;
  std::vector<records::ActionRequest> requests_;
};

TEST_F(Compression, EachOutcomeOfAStep) {
  using V = std::vector<std::string>;
  const Status admitted{};
  const Status rate_limit = fail(std::string("INVALID_RATE_LIMIT"));
  const Status not_running = fail(std::string(base::kActionCancelled));
  struct Case {
    const char* name;
    std::size_t turns, chars;
    Script script;
    V log;
    std::uint64_t mark;
  };
  // A step runs at 100 turns or at 2,000 characters, whichever comes first: 99 turns of 20
  // characters make 1,980 and start nothing, 100 turns of 1 character go by their number, one turn
  // of 2,000 by its length. A failed admission fails Listen, while a failed action only leaves the
  // mark at 0.
  const std::vector<Case> cases = {
      {"nothing queued", 0, 0, {admitted}, {}, 0},
      {"99 turns of 20 characters", 99, 20, {admitted}, {}, 0},
      {"100 short turns", 100, 1, {admitted}, {"admit classification", "run 0-100", "use classification"}, 100},
      {"one turn of 2000 characters", 1, 2000, {admitted}, {"admit classification", "run 0-1", "use classification"}, 1},
      {"the classification limit is 0", 100, 1, {rate_limit}, {"admit classification", "fail INVALID_RATE_LIMIT"}, 0},
      {"the session is no longer running", 100, 1, {not_running}, {"admit classification", "fail ACTION_CANCELLED"}, 0},
      {"cancelled while waiting for admission", 100, 1, {rate_limit, true}, {"admit classification"}, 0},
      {"the action fails", 100, 1, {admitted, false, Run::error},
       {"admit classification", "run 0-100", "use classification"}, 0},
      {"completed without a result", 100, 1, {admitted, false, Run::no_result},
       {"admit classification", "run 0-100", "use classification"}, 0},
      {"not admitted on the platform", 100, 1, {admitted, false, Run::failed_snapshot},
       {"admit classification", "run 0-100", "use classification"}, 0},
      {"cancelled while the action runs", 100, 1, {admitted, false, Run::completed, true},
       {"admit classification", "run 0-100", "use classification"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.turns, c.chars);
    log_.clear();
    step(c.script);
    EXPECT_EQ(log_, c.log);
    EXPECT_EQ(mark(), c.mark);
  }
}

TEST_F(Compression, StepsTakeTheOldestHundredTurnsAndAskForExactlyThem) {
  // 250 turns of 3 characters make 750 in total, so only the number of turns starts a step here:
  // 250 are waiting, then 150, then 50.
  fill(250, 3);
  step({});
  step({});
  EXPECT_EQ(log_, (std::vector<std::string>{"admit classification", "run 0-100", "use classification",
                                            "admit classification", "run 100-200", "use classification"}));
  EXPECT_EQ(mark(), 200u);
  // 50 turns of 3 characters are left: no third step.
  step({});
  EXPECT_EQ(requests_.size(), 2u);
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_NE(requests_[0].id, requests_[1].id) << "each step has an id of its own";
  // Doubled braces are fmt's escape for a single brace. Comparing the serialized text checks the
  // order of the members and the explicit nulls too, which a look at single members would miss.
  const std::string expected = fmt::format(
      R"({{"audio":{{"after_seq":100,"through_seq":200,"context":"","question":null}},"id":"{}",)"
      R"("kind":"context_compression","session_id":"{}","text":null}})",
      base::to_string(requests_[1].id), base::to_string(kSession));
  EXPECT_EQ(bj::serialize(records::action_request_to_json(requests_[1])), expected);
}

// A completed action with a result gives that result even when a code stands beside it. Otherwise
// the code is returned if there is one; without a code, completed means RESULT_EXPIRED and the
// other statuses tried here mean CLOUD_ACTION_PENDING. The partial result of an interrupted or
// cancelled action is not handed out.
TEST(SettledActionOutcome, TheResultOrTheCodeForItsAbsence) {
  const base::Uuid id = kSession;
  struct Case {
    ActionStatus status;
    std::optional<std::string> result, code;
    std::string expected;  // the result, or "!" and the code
  };
  const std::vector<Case> cases = {
      {ActionStatus::completed, "short", {}, "short"},
      {ActionStatus::completed, {}, {}, "!RESULT_EXPIRED"},
      {ActionStatus::running, {}, {}, "!CLOUD_ACTION_PENDING"},
      {ActionStatus::interrupted, "partial", {}, "!CLOUD_ACTION_PENDING"},
      {ActionStatus::failed, {}, "ACTION_NOT_ADMITTED", "!ACTION_NOT_ADMITTED"},
      {ActionStatus::completed, "short", "PROVIDER_ERROR", "short"},
      {ActionStatus::completed, {}, "PROVIDER_ERROR", "!PROVIDER_ERROR"},
      {ActionStatus::cancelled, "partial", "ACTION_CANCELLED", "!ACTION_CANCELLED"},
  };
  for (const auto& c : cases) {
    auto got = settled_action_outcome(ActionSnapshot{id, c.status, c.result, c.code, {}, {}});
    EXPECT_EQ(got ? *got : "!" + got.error(), c.expected);
  }
}

// The kept result of a completed compression says how far it reached: a session opened again starts
// its mark there, and its next step goes on from the turn after.
TEST_F(Compression, TheMarkStartsAfterTheKeptCompressionAcrossARestart) {
  tolvek::test::TempDir dir{"voice-compression"};
  auto& fs = base::posix_file_system();
  EXPECT_EQ(saved_compression_mark(fs, dir.path(), kOwner, kSession).value(), 0u) << "no compression kept yet";

  auto saved = [&](const std::string& result) {
    const records::ActionRequest request = compression_request(*base::new_uuid_v4(), kSession, {0, 100});
    const ActionSnapshot snapshot{request.id, ActionStatus::completed, result, {}, {}, {}};
    ASSERT_TRUE(cloud_actions::write_local_action_content(fs, dir.path(), kOwner, request, snapshot));
  };
  saved(R"({"summary":"Turns 1 to 100 in short.","through_seq":100})");
  auto start = saved_compression_mark(fs, dir.path(), kOwner, kSession);
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(*start, 100u);
  EXPECT_EQ(saved_compression_mark(fs, dir.path(), kOwner, *base::new_uuid_v4()).value(), 0u) << "another session";

  fill(250, 3);
  // Plays the part of a session opened again: a new queue starts at mark 0, and the kept mark has
  // to be put in before the first step, or that step would ask for 0-100 again.
  ASSERT_TRUE(queue_->try_with_locked([&](CoordinatorRecords& r) { r.queue.compressed_through = *start; }));
  step({});
  EXPECT_EQ(log_, (std::vector<std::string>{"admit classification", "run 100-200", "use classification"}));
  EXPECT_EQ(mark(), 200u);

  // Text that is not JSON, an object without the number, a negative number, and an array instead
  // of an object. They give an error and not 0, so a kept result that can't be read isn't taken
  // for no compression at all.
  for (const std::string bad : {"not json", R"({"summary":"no range"})", R"({"through_seq":-1})", "[100]"}) {
    SCOPED_TRACE(bad);
    saved(bad);
    EXPECT_EQ(saved_compression_mark(fs, dir.path(), kOwner, kSession).error(), base::kActionStorageUnavailable);
  }
}

}  // namespace
}  // namespace tolvek::voice
