// A voice answer whose run is closed here while the platform still makes it (a Listen stop) is
// followed until the platform settles it: a completed one keeps its marker for the page's
// collection, and a sign-out's cancel of the followed answers reaches the platform and takes the
// marker before it returns.
#include "cloud_action_fixture.hpp"
#include "cloud_actions/voice_left_answers.hpp"

namespace tolvek::cloud_actions::test {
namespace {

class LeftVoiceAnswersTest : public CloudActionTest {
 protected:
  LeftVoiceAnswersTest() { left_ = app_.managed<LeftVoiceAnswers>(); }

  // A running answer with its pending marker, driven until its run is closed here.
  records::ActionRequest closed_while_running() {
    const records::ActionRequest request = answer_request();
    write_voice_marker(request.id, *request.session_id, "Question?");
    auto close = runtime::make_watch(false);
    auto driven = drive(request, false, close.second);
    // Closed once the platform has the action and the run polls it.
    EXPECT_TRUE(eventually([&] { return fake_.count("GET", route(request.id)) > 0; }));
    close.first.send(true);
    Result<ActionSnapshot> ended = driven.get();
    EXPECT_FALSE(ended);
    if (!ended) {
      EXPECT_EQ(ended.error(), "ACTION_CANCELLED");
    }
    return request;
  }

  bool following() {
    std::lock_guard lock(left_->mutex);
    return !left_->followed.empty();
  }

  std::shared_ptr<LeftVoiceAnswers> left_;
};

TEST_F(LeftVoiceAnswersTest, AClosedAnswerIsReadUntilThePlatformCompletesItAndKeepsItsMarker) {
  sign_in();
  fake_.set_action_status("running");
  const records::ActionRequest request = closed_while_running();
  // Still read after its run here ended, which holds no platform request lock meanwhile.
  const std::size_t reads = fake_.count("GET", route(request.id));
  ASSERT_TRUE(eventually([&] { return fake_.count("GET", route(request.id)) > reads; }));
  EXPECT_TRUE(following());
  EXPECT_TRUE(eventually([&] { return store_->session_lock.try_write().has_value(); }))
      << "a followed answer holds the platform request lock between its reads";

  const std::string id = base::to_string(request.id);
  ASSERT_TRUE(fake_.set_action_snapshot(id, completed_answer_snapshot(id)));
  ASSERT_TRUE(eventually([&] { return !following(); }));
  EXPECT_TRUE(std::filesystem::exists(marker_path(request.id))) << "the completed answer lost its marker before it was filed";
  EXPECT_EQ(fake_.count("DELETE", route(request.id)), 0u);
}

TEST_F(LeftVoiceAnswersTest, CancellingTheFollowedAnswersCancelsThemOnThePlatformAndTakesTheirMarkers) {
  sign_in();
  fake_.set_action_status("running");
  const records::ActionRequest request = closed_while_running();
  ASSERT_TRUE(following());

  auto cancelling = [](desktop::App& app) -> boost::asio::awaitable<Result<bool>> {
    auto waiting = cancel_left_voice_answers(app, std::chrono::seconds(10));
    co_await std::move(waiting);
    co_return true;
  };
  ASSERT_TRUE(run(cancelling(app_)));
  // All done by the time the wait returns, so that a sign-out lets the account go only afterwards.
  EXPECT_EQ(fake_.count("DELETE", route(request.id)), 1u);
  EXPECT_FALSE(std::filesystem::exists(marker_path(request.id)));
  EXPECT_FALSE(following());
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
