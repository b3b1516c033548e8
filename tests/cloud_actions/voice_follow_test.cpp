// A voice action followed on the platform until it settles: a sign-out that begins while the last
// read of a running action is on its way refuses the settled answer, so that nothing of the account
// is kept after it; without one the answer comes back.
#include <future>

#include "cloud_action_fixture.hpp"
#include "cloud_actions/voice_follow.hpp"

namespace tolvek::cloud_actions::test {
namespace {

using VoiceFollow = CloudActionTest;

TEST_F(VoiceFollow, ASignOutDuringTheLastReadRefusesTheSettledAnswer) {
  sign_in();
  fake_.set_action_status("running");
  for (const bool sign_out : {false, true}) {
    SCOPED_TRACE(sign_out ? "signed out meanwhile" : "still signed in");
    const records::ActionRequest request = answer_request();
    const std::string id = base::to_string(request.id);
    const std::string route = CloudActionTest::route(request.id);
    auto held = std::make_shared<FakePlatform::Gate>();
    FakePlatform::Fault hold;
    hold.gate = held;
    fake_.set_fault("GET", route, hold);

    auto driven = drive(request, false);
    // The platform finishes the action once its start is answered (running); the first read is held.
    ASSERT_TRUE(eventually([&] { return fake_.count("GET", route) > 0; }));
    ASSERT_TRUE(fake_.set_action_snapshot(id, completed_answer_snapshot(id)));
    if (sign_out) store_->sign_out_generation->fetch_add(1);
    held->open();
    Result<ActionSnapshot> ended = driven.get();
    fake_.clear_faults();
    if (sign_out) {
      ASSERT_FALSE(ended);
      EXPECT_EQ(ended.error(), "AUTH_REQUIRED");
    } else {
      ASSERT_TRUE(ended) << ended.error();
      EXPECT_EQ(ended->status, records::ActionStatus::completed);
      EXPECT_EQ(ended->result, R"({"answer":"Done."})");
    }
  }
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
