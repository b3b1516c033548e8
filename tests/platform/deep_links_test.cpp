// Deep links: those a start was given, and those a second start hands to the running instance.
#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>
#include <unistd.h>

#include "desktop/plugins/single_instance.hpp"
#include "diagnostics/report_client.hpp"
#include "platform/deep_links.hpp"
#include "platform_fixture.hpp"

namespace tolvek::platform::test {
namespace {

// Ignored links leave their trace in a diagnostic report, so the fixture binds a report client
// before the test body runs. The destructor unbinds it and hands over an empty start list, because
// both are kept outside the fixture and would otherwise reach the next test.
class DeepLinkTest : public PlatformTest {
 protected:
  DeepLinkTest() { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  ~DeepLinkTest() override {
    diagnostics::unbind_report_client();
    remember_start_links({});
  }
  // Taking the reports empties the queue, so a call counts what was queued since the call before
  // it.
  std::size_t ignored_reports() {
    std::size_t count = 0;
    for (const auto& report : diagnostics::take_queued_reports())
      if (report.message == "Ignored an unsupported deep link") ++count;
    return count;
  }
};

TEST_F(DeepLinkTest, EventPayloadsAreReportedLinkByLink) {
  EXPECT_EQ(on_deep_link_opened(app_, bj::array{"tolvek://auth/callback?code=a", "tolvek://x", "https://a.test/"}), 3u);
  EXPECT_EQ(ignored_reports(), 3u);
  EXPECT_EQ(on_deep_link_opened(app_, bj::array{}), 0u);
  // One element that is no URL or no string voids the whole payload: the valid link beside it is
  // not reported either.
  EXPECT_EQ(on_deep_link_opened(app_, bj::array{"tolvek://auth/callback", "not a url"}), 0u);
  EXPECT_EQ(on_deep_link_opened(app_, bj::value("tolvek://auth/callback")), 0u);
  EXPECT_EQ(on_deep_link_opened(app_, bj::array{"tolvek://auth/callback", 7}), 0u);
  EXPECT_EQ(ignored_reports(), 0u);
}

TEST_F(DeepLinkTest, StartLinksAndASecondStartsLinksReachTheRunningInstance) {
  remember_start_links({"tolvek", "--flag", "tolvek://auth/callback?code=first"});
  ASSERT_TRUE(handle_deep_link(app_));
  // Of the three start arguments, the program name and the flag are passed over without a report.
  EXPECT_EQ(ignored_reports(), 1u);

  const auto dir = std::filesystem::temp_directory_path() / ("tolvek-deep-link-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::atomic<int> handed{0};
  auto first = desktop::acquire_single_instance(dir, {{"tolvek"}, "/"}, [this, &handed](desktop::InstanceArgs second) {
    deliver_second_start_links(app_, second.args);
    // Counted after the delivery, so a test that sees 1 knows the reports are already queued.
    ++handed;
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary());
  auto second = desktop::acquire_single_instance(
      dir, {{"tolvek", "tolvek://auth/callback?code=second", "tolvek://elsewhere/x"}, "/"}, [](desktop::InstanceArgs) {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary());
  // The hand-over arrives asynchronously, so its reports can be counted after this wait but not
  // before.
  ASSERT_TRUE(eventually([&] { return handed.load() == 1; }));
  // Only the sign-in return link is forwarded; deep-link handling reports it once.
  EXPECT_EQ(ignored_reports(), 1u);
  first->server.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvek::platform::test
