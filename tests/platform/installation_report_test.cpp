// The installation report against the fake platform: sent once, until the platform confirms it.
#include <fstream>

#include "platform/installation_report.hpp"
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

// Runs report_installation_once against the fake platform with real files in the application-data
// folder. A test prepares the identity file and the platform's answer, calls report(), then checks
// how many POSTs arrived and whether the marker file exists.
class InstallationReportTest : public PlatformTest {
 protected:
  std::filesystem::path file(std::string_view name) { return *app_.app_data_dir() / name; }
  void write(std::string_view name, const std::string& text) {
    // An ofstream creates the file but not its folder, so the folder has to come first.
    std::filesystem::create_directories(*app_.app_data_dir());
    std::ofstream(file(name), std::ios::binary) << text;
  }
  void report() {
    auto body = [](desktop::App& app) -> boost::asio::awaitable<Result<bool>> {
      co_await report_installation_once(app);
      co_return true;
    };
    ASSERT_TRUE(run(body(app_)));
  }
  std::size_t sent() { return fake_.count("POST", std::string(tolvek::test::FakePlatform::kApiPrefix) + "me/installation"); }
};

TEST_F(InstallationReportTest, SentOnceUntilConfirmed) {
  sign_in();
  // Upper case with a newline at the end; the id expected in the request body below is the
  // lower-case form without it.
  write(kInstallationIdFile, "0F8FAD5B-D9CB-469F-A165-70867728950E\n");
  fake_.set_api_answer("POST", "me/installation", bj::object{{"recorded", false}});
  report();
  EXPECT_EQ(sent(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file(kInstallationReportedFile)));
  for (const auto& r : fake_.requests())
    if (r.target.ends_with("me/installation")) {
      EXPECT_EQ(bj::parse(r.body), (bj::value{{"id", kAccountA}, {"version", "0.3.17"}, {"platform", "linux"}}));
      EXPECT_EQ(r.header("X-Tolvek-Platform"), "linux");
    }

  fake_.set_api_answer("POST", "me/installation", bj::object{{"recorded", true}});
  report();
  EXPECT_EQ(sent(), 2u);
  std::ifstream in(file(kInstallationReportedFile), std::ios::binary);
  std::string marker((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(marker, "1");
  // The marker now exists, so the third run sends nothing and the count stays at 2.
  report();
  EXPECT_EQ(sent(), 2u);
}

TEST_F(InstallationReportTest, NothingIsSentWithoutAnIdentityASessionOrWhenMarked) {
  report();  // no identity file
  write(kInstallationIdFile, "not a uuid");
  sign_in();
  report();
  EXPECT_EQ(sent(), 0u);
  write(kInstallationIdFile, kAccountB);
  // A directory stands where the marker file would be: its existence is enough to stop the report,
  // whatever it holds.
  std::filesystem::create_directories(file(kInstallationReportedFile));
  report();
  EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace tolvek::platform::test
