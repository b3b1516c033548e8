// A compression step over the program's own cloud-action client and the fake platform: the action the
// platform is asked for, its kept result and the mark it moves, the mark read back from the kept
// result as after a restart, and a step cancelled while its action streams.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "app/startup/voice_hooks.hpp"
#include "cloud_actions/cloud_action_fixture.hpp"
#include "voice/coordinator/context_compression.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
using cloud_actions::test::CloudActionTest;
using cloud_actions::test::kStartRoute;
using tolvek::test::FakePlatform;

const base::Uuid kListenSession = *base::parse_uuid_hyphenated("5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b");

// Sets up the same 120 turns twice, in the in-memory queue that decides what to compress and in
// the transcript file that supplies the text. The two must agree on numbering and wording, or the
// request's range would not match its content.
class PlatformCompression : public CloudActionTest {
 protected:
  PlatformCompression() {
    EXPECT_TRUE(queue_->try_with_locked([](CoordinatorRecords& r) {
      for (int i = 0; i < 120; ++i)
        (void)push_detection_turn(r.queue, "turn " + std::to_string(i + 1), records::TurnSource::system, 0, 0, 0);
    }));
    // The same turns in the session's local transcript, where the action's window is read from, with
    // the builder the program installs.
    records::TranscriptHeader header;
    header.session_id = kListenSession;
    header.owner = owner_;
    header.project_id = "project-1";
    // The transcript has one JSON object per line, the header first and then the turns in order of
    // seq.
    std::string lines = records::transcript_header_to_json(header) + "\n";
    for (std::uint64_t seq = 1; seq <= 120; ++seq) {
      records::SpokenTurn turn;
      turn.id = *base::new_uuid_v4();
      turn.seq = seq;
      turn.text = "turn " + std::to_string(seq);
      lines += records::spoken_turn_to_json(turn) + "\n";
    }
    const auto path = transcript_file_path(*app_.app_data_dir(), owner_, kListenSession);
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a step reads it.
    std::ofstream(path, std::ios::binary) << lines;
    cloud_actions::install_voice_content_builder(app::voice_content_builder());
  }
  // The builder is installed for the whole process, not for this fixture, so an empty one is put
  // back for the tests that follow.
  ~PlatformCompression() override { cloud_actions::install_voice_content_builder({}); }

  // Only the cloud action is real: it goes through the app's own runner to the fake platform.
  // Admission is granted at once, uses are counted, and a coordinator failure fails the test.
  CompressionHost host() {
    CompressionHost h;
    h.await_voice_action_admission = [](VoiceActionGroup, CancelFlag&) -> boost::asio::awaitable<Status> { co_return Status{}; };
    h.run_voice_cloud_action = [runner = app::cloud_voice_action_runner(app_), owner = owner_](
                       records::ActionRequest request, CancelFlag& cancel) {
      return runner(owner, std::move(request), cancel);
    };
    h.record_voice_action_use = [this](VoiceActionGroup) { ++uses_; };
    h.fail_listen_from_coordinator = [](std::string code) -> boost::asio::awaitable<void> {
      // ADD_FAILURE records the failure and carries on; FAIL would use a plain return, which a
      // coroutine may not contain.
      ADD_FAILURE() << "the session failed with " << code;
      co_return;
    };
    return h;
  }

  // The `true` says only that the step came to its end, not that anything was compressed, so the
  // tests look at the mark and the requests as well.
  boost::asio::awaitable<Result<bool>> step(CancelFlag cancel) {
    co_await run_context_compression(std::move(cancel), {kListenSession, owner_}, queue_, host());
    co_return true;
  }

  std::vector<tolvek::test::RecordedRequest> starts() const {
    std::vector<tolvek::test::RecordedRequest> found;
    for (auto& r : fake_.requests())
      if (r.method == "POST" && r.target == kStartRoute) found.push_back(r);
    return found;
  }

  std::uint64_t mark() {
    return queue_->try_with_locked([](const CoordinatorRecords& r) { return r.queue.compressed_through; }).value();
  }

  std::shared_ptr<SharedTurnQueue> queue_ = std::make_shared<SharedTurnQueue>();
  // Atomic because a step may run on the app's workers while the test thread reads the count.
  std::atomic<int> uses_{0};
};

TEST_F(PlatformCompression, ACompletedCompressionIsKeptAndMovesTheMark) {
  sign_in();
  auto [sender, receiver] = runtime::make_watch<bool>(false);
  ASSERT_TRUE(run(step(std::move(receiver))));
  // The step takes the oldest 100 of the 120 turns and leaves the last 20 uncompressed.
  EXPECT_EQ(mark(), 100u);
  EXPECT_EQ(uses_.load(), 1);

  const auto sent = starts();
  ASSERT_EQ(sent.size(), 1u);
  const bj::object body = bj::parse(sent[0].body).as_object();
  EXPECT_EQ(body.at("kind"), "context_compression");
  EXPECT_EQ(body.at("session_id").as_string(), base::to_string(kListenSession));
  // Boost.JSON keeps members in the order they came, so this comparison pins their order as well
  // as their values.
  EXPECT_EQ(bj::serialize(body.at("audio")), R"({"after_seq":0,"through_seq":100,"context":"","question":null})");
  // The batch's turns from the transcript, and no earlier compression yet.
  const bj::array& turns = body.at("local_content").at("transcript").as_array();
  ASSERT_EQ(turns.size(), 100u);
  EXPECT_EQ(turns.front().at("text"), "turn 1");
  EXPECT_EQ(turns.back().at("text"), "turn 100");
  EXPECT_TRUE(body.at("local_content").at("compression").is_null());

  // The platform's summary is kept as the session's latest compression; a session opened again
  // starts where it ended.
  auto mark = saved_compression_mark(base::posix_file_system(), *app_.app_data_dir(), owner_, kListenSession);
  // This `mark` is a local that hides the method: it is read back from the app's data folder,
  // whereas the method reads the queue in memory.
  ASSERT_TRUE(mark) << mark.error();
  EXPECT_EQ(*mark, 100u);
}

TEST_F(PlatformCompression, ACancelledStepLeavesTheMarkAndCancelsTheAction) {
  sign_in();
  fake_.set_action_status("running");
  // A second set_value on a promise throws, so call_once keeps a repeated request for the stream
  // harmless.
  std::promise<void> streaming;
  std::once_flag once;
  fake_.set_action_stream([&](const std::string& id, const bj::object&) {
    auto answer = tolvek::test::sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                                            FakePlatform::sse_event("delta", R"({"text":"Turns"})")});
    // The stream stays open after its one delta, so the action is still unfinished when the cancel
    // arrives.
    answer.stall_after_body = true;
    std::call_once(once, [&] { streaming.set_value(); });
    return answer;
  });
  auto [sender, receiver] = runtime::make_watch<bool>(false);
  auto task = runtime::spawn_on(app_.workers().executor(), step(std::move(receiver)));
  // Cancelling before the platform has been asked for the stream could end the step with no action
  // to cancel, so the test waits for that request, for a minute at most.
  ASSERT_EQ(streaming.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
  sender.send(true);
  // The step must have ended before the mark, the uses and the requests are read.
  ASSERT_TRUE(task.blocking_join());
  EXPECT_EQ(mark(), 0u);
  EXPECT_EQ(uses_.load(), 1) << "a cancelled run still counts";
  const auto sent = starts();
  ASSERT_EQ(sent.size(), 1u);
  const std::string id(bj::parse(sent[0].body).as_object().at("id").as_string());
  // The id comes from the start request itself, which ties the single DELETE to the action this
  // step began.
  EXPECT_EQ(fake_.count("DELETE", std::string(FakePlatform::kApiPrefix) + "ai/actions/" + id), 1u);
  // With no compression completed, the mark read back from the data folder is 0 and not an error,
  // so a reopened session starts from its first turn.
  EXPECT_EQ(saved_compression_mark(base::posix_file_system(), *app_.app_data_dir(), owner_, kListenSession).value(), 0u);
}

}  // namespace
}  // namespace tolvek::voice
