// The sign-out marker file and its flag, on a temporary data directory.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "platform/sign_out_marker.hpp"

namespace tolvek::platform {
namespace {

// Runs the marker functions against a bare store and a real directory, without an application
// around them. A sign-out leaves two traces that can disagree: a flag in the store and a file
// holding an identifier. The tests fix how they move: the flag follows each write and removal even
// when the file cannot. For a read or a removal, no value means no file is left, and an empty
// string means something is there that cannot be read.
class SignOutMarker : public testing::Test {
 protected:
  SignOutMarker() : store_(http::Client(io_.get_executor())) {
    // The process number and test name keep parallel runs apart. The directories are not created
    // here, so a first write has to make them.
    dir_ = std::filesystem::temp_directory_path() / ("marker-" + std::to_string(::getpid()) + "-" +
                                                      testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    path_ = dir_ / "data" / "signed-out";
  }
  ~SignOutMarker() override { std::filesystem::remove_all(dir_); }

  // Declared before the store, whose client is built from its executor.
  boost::asio::io_context io_;
  PlatformStore store_;
  std::filesystem::path dir_, path_;
};

TEST_F(SignOutMarker, WithoutAPathOnlyTheFlagMoves) {
  ASSERT_TRUE(write_sign_out_marker(store_));
  EXPECT_TRUE(store_.sign_out_recorded);
  EXPECT_EQ(read_sign_out_marker(store_), std::nullopt);
  EXPECT_EQ(remove_sign_out_marker(store_), std::nullopt);
  EXPECT_FALSE(store_.sign_out_recorded);
}

TEST_F(SignOutMarker, WritesAFreshIdentifierAndRemovesIt) {
  ASSERT_TRUE(store_.sign_out_marker.set(path_));
  // The path can be set only once; the second call is refused and the first path stays in use.
  EXPECT_FALSE(store_.sign_out_marker.set(dir_ / "other"));
  ASSERT_TRUE(write_sign_out_marker(store_));
  const auto first = read_sign_out_marker(store_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 36u);
  // A second write replaces the identifier, so each sign-out can be told from the one before.
  ASSERT_TRUE(write_sign_out_marker(store_));
  EXPECT_NE(read_sign_out_marker(store_), first);
  EXPECT_EQ(remove_sign_out_marker(store_), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(store_.sign_out_recorded);
}

TEST_F(SignOutMarker, ReadsTrimmedTextAndReportsWhatCannotGo) {
  ASSERT_TRUE(store_.sign_out_marker.set(path_));
  std::filesystem::create_directories(path_.parent_path());
  std::ofstream(path_) << "  6f1c3c0e-0000-4000-8000-000000000001\n";
  EXPECT_EQ(read_sign_out_marker(store_), "6f1c3c0e-0000-4000-8000-000000000001");
  std::filesystem::remove(path_);
  // Something that is not a readable file and cannot be deleted as one.
  std::filesystem::create_directories(path_ / "inside");
  EXPECT_EQ(read_sign_out_marker(store_), "");
  store_.sign_out_recorded = true;
  // The directory stays on disk, yet the flag still falls.
  EXPECT_EQ(remove_sign_out_marker(store_), "");
  EXPECT_FALSE(store_.sign_out_recorded);
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(SignOutMarker, AFailedWriteIsStorageUnavailableAndStillRecordsTheSignOut) {
  std::filesystem::create_directories(path_ / "inside");  // a directory where the file should be
  ASSERT_TRUE(store_.sign_out_marker.set(path_));
  EXPECT_EQ(write_sign_out_marker(store_).error(), "STORAGE_UNAVAILABLE");
  EXPECT_TRUE(store_.sign_out_recorded);
}

}  // namespace
}  // namespace tolvek::platform
