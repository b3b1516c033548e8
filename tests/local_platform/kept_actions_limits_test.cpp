// The local backend's kept cloud actions at their limits, in-process on the fake platform: past the
// count or the bytes allowed the oldest settled actions go (their files and their routes), a running
// one stays whatever its age, and what is left is what the next start reads back.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "local_platform/cloud_answer_stream.hpp"
#include "local_platform/console.hpp"
#include "local_platform/kept_actions.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

constexpr const char* kOwner = "0b8e2f6a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";

std::string action_id(int n) { return "00000000-0000-4000-8000-0000000000" + std::to_string(10 + n); }

class KeptActionLimitsTest : public testing::Test {
 protected:
  KeptActionLimitsTest() : dir_("kept-action-limits"), console_(dir_ / "local-platform.log") {}

  // A new platform with the kept actions read back, as at a start of the backend.
  void open(KeptActionLimits limits) {
    kept_.reset();
    platform_ = std::make_unique<tolvek::test::FakePlatform>();
    std::vector<KeptActions::Unfinished> unfinished;
    auto opened = KeptActions::open(dir_.path(), *platform_, console_, unfinished, limits);
    ASSERT_TRUE(opened) << opened.error();
    kept_ = std::move(*opened);
    KeptActions* kept = kept_.get();
    platform_->set_action_changed([kept](const std::string& id) { kept->changed(id); });
  }
  // An action started as the platform stores one, with a request of `size` bytes.
  void start(const std::string& id, std::size_t size = 10) {
    ASSERT_TRUE(platform_->restore_action(id, kOwner, action_snapshot(id, "running")));
    kept_->started(id, std::string(size, 'r'));
  }
  void settle(const std::string& id, std::size_t padding = 0) {
    bj::object done = action_snapshot(id, "completed");
    done["result"] = "answer of " + id + std::string(padding, '.');
    ASSERT_TRUE(platform_->settle_running_action(id, done));
  }
  bool kept(const std::string& id) const {
    return fs::exists(dir_.path() / kActionsFolder / (id + ".json")) && platform_->action_snapshot(id).has_value();
  }

  tolvek::test::TempDir dir_;
  Console console_;
  std::unique_ptr<tolvek::test::FakePlatform> platform_;
  std::unique_ptr<KeptActions> kept_;
};

TEST_F(KeptActionLimitsTest, PastTheCountTheOldestSettledGoAndARunningOneStays) {
  open({3, kKeptBytesLimit});
  ASSERT_NO_FATAL_FAILURE(start(action_id(0)));  // the oldest, still running
  for (int n = 1; n <= 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(start(action_id(n)));
    ASSERT_NO_FATAL_FAILURE(settle(action_id(n)));
  }
  EXPECT_TRUE(kept(action_id(0)));
  EXPECT_FALSE(kept(action_id(1)));
  EXPECT_TRUE(kept(action_id(2)));
  EXPECT_TRUE(kept(action_id(3)));

  // The next start reads back the same three, the running one answered again.
  open({3, kKeptBytesLimit});
  for (int n : {0, 2, 3}) EXPECT_TRUE(kept(action_id(n))) << n;
  EXPECT_FALSE(kept(action_id(1)));
  EXPECT_EQ(platform_->action_snapshot(action_id(2))->at("result"), bj::value("answer of " + action_id(2)));
}

TEST_F(KeptActionLimitsTest, PastTheBytesTheOldestSettledGo) {
  // Three results of about 1100 bytes each fit; a running request of 2000 bytes more does not.
  open({100, 4000});
  for (int n = 0; n < 3; ++n) {
    ASSERT_NO_FATAL_FAILURE(start(action_id(n)));
    ASSERT_NO_FATAL_FAILURE(settle(action_id(n), 900));
  }
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(kept(action_id(n))) << n;
  ASSERT_NO_FATAL_FAILURE(start(action_id(3), 2000));
  EXPECT_FALSE(kept(action_id(0)));
  EXPECT_FALSE(kept(action_id(1)));
  EXPECT_TRUE(kept(action_id(2)));
  EXPECT_TRUE(kept(action_id(3)));

  // A running request larger than all that is allowed stays too, alone.
  ASSERT_NO_FATAL_FAILURE(start(action_id(4), 5000));
  EXPECT_FALSE(kept(action_id(2)));
  EXPECT_TRUE(kept(action_id(3)));
  EXPECT_TRUE(kept(action_id(4)));
}

}  // namespace
}  // namespace tolvek::local_platform
