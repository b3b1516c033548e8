/*
 * Tests which addresses the page may hand to the system's opener. The fixture puts a recording
 * launcher in place of the real one, so nothing is opened and the list of launched URLs shows what
 * passed the checks. Three ways lead to that launcher: the open_url command with its narrow scope,
 * link clicks under the same scope, and links in answers under a wider rule. Each refusal is
 * checked twice over, by the reply where there is one and by the launcher staying unused.
 */
#include "desktop/plugins/opener.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "call_helpers.hpp"

namespace tolvek::desktop {
namespace {

struct OpenerFixture : ::testing::Test {
  App app{testing::app_context(), AppOptions{false, 1}};
  // Held by the launcher while it reads launcher_fails and appends to opened. The tests touch both
  // without it, so they may do so only between calls, when no launch is running.
  std::mutex mutex;
  std::vector<std::string> opened;
  bool launcher_fails = false;

  OpenerFixture() {
    // The table is built for one site and one support address; the URLs admitted in the scope
    // tests follow from these two values.
    install_access_table(app, build_app_access_table("tolvek.app", "support@tolvek.app").value());
    add_opener_commands(app, [this](const std::string& url) -> Status {
      std::lock_guard lock(mutex);
      // Returns before the URL is recorded, so opened lists successful launches only.
      if (launcher_fails) return fail("no handler");
      opened.push_back(url);
      return {};
    });
  }
  testing::Answer open(std::string url, std::string window = "main") {
    return testing::route(app, "plugin:opener|open_url", window, boost::json::object{{"url", url}});
  }
};

TEST_F(OpenerFixture, OpensOnlyWhatTheScopeAdmits) {
  // The site address is matched as a whole, not as a prefix: even a trailing slash is refused. The
  // support address may stand alone or carry a subject and nothing more.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://tolvek.app", true},
      {"mailto:support@tolvek.app", true},
      {"mailto:support@tolvek.app?subject=Bug report: crash", true},
      {"https://tolvek.app/", false},
      {"https://tolvek.app/download", false},
      {"https://example.com", false},
      {"tel:+441234", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      // Extra mail parameters after the subject would add recipients or attach local files.
      {"mailto:support@tolvek.app?subject=x&attach=/home/u/.ssh/id_rsa", false},
      {"mailto:support@tolvek.app?subject=x&cc=other@example.com", false},
      {"mailto:support@tolvek.app?body=hello", false},
      // The '?' of the pattern is a wildcard; the URL must still carry a real query.
      {"mailto:support@tolvek.appXsubject=hi", false},
  };
  std::vector<std::string> expected;
  for (const auto& [url, allowed] : cases) {
    // The rule is the same for these three windows, so each admitted URL is expected three times:
    // 3 URLs give 9 launches.
    for (auto window : {"main", "settings", "about"}) {
      auto answer = open(url, window);
      EXPECT_EQ(answer.ok, allowed) << url << " from " << window;
      if (allowed) {
        EXPECT_EQ(answer.json, "null");
        expected.push_back(url);
      } else {
        // The reply is JSON, so the expected message has to be quoted and escaped by js before
        // comparing.
        EXPECT_EQ(answer.json, testing::js("Not allowed to open url " + url)) << url;
      }
    }
  }
  // Comparing the full list also proves that no refused URL reached the launcher and that the URLs
  // were passed on unchanged and in order.
  EXPECT_EQ(opened, expected);
}

TEST_F(OpenerFixture, OtherWindowsAndBadArgumentsOpenNothing) {
  // The URL itself is admitted, so the refusal can only come from the window; the message names
  // the command instead of the URL.
  auto refused = open("https://tolvek.app", "overlay");
  EXPECT_EQ(refused.json, testing::js("Command plugin:opener|open_url not allowed by ACL"));
  EXPECT_FALSE(testing::route(app, "plugin:opener|open_url", "main", boost::json::object{}).ok);
  EXPECT_FALSE(testing::route(app, "plugin:opener|open_url", "main", boost::json::object{{"url", 5}}).ok);
  // An admitted URL does not help here: a request that also names a program to open it with is
  // refused.
  auto with = testing::route(app, "plugin:opener|open_url", "main",
                             boost::json::object{{"url", "https://tolvek.app"}, {"with", "/bin/sh"}});
  EXPECT_FALSE(with.ok);
  EXPECT_FALSE(testing::route(app, "plugin:opener|open_path", "main", boost::json::object{{"path", "/"}}).ok);
  EXPECT_TRUE(opened.empty());
}

TEST_F(OpenerFixture, LauncherFailureIsReported) {
  launcher_fails = true;
  auto answer = open("https://tolvek.app");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, testing::js("no handler"));
}

TEST_F(OpenerFixture, LinkClicksPassTheSameCheck) {
  // The loop takes no reply from open_external, so what the launcher recorded is the only
  // evidence.
  for (auto url : {"https://tolvek.app", "https://evil.example/phish", "file:///etc/passwd",
                   "mailto:support@tolvek.app?subject=a&attach=/etc/shadow", "mailto:support@tolvek.app?subject=Hi"})
    app.open_external(url);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://tolvek.app", "mailto:support@tolvek.app?subject=Hi"}));
}

TEST_F(OpenerFixture, AnswerLinksOpenOnlyWebAndMailAddresses) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/docs?q=1#top", true},
      {"http://example.com", true},
      {"HTTPS://Example.com/", true},
      {"mailto:someone@example.com", true},
      {"mailto:someone@example.com?subject=Hi&body=There", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"tel:+441234", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://exa mple.com", false},
      {"https://example.com/\nx", false},
      {std::string("https://example.com/\x01"), false},
      {"mailto:", false},
      {"mailto:someone@example.com?attach=/home/u/.ssh/id_rsa", false},
      {"mailto:someone@example.com?subject=x&cc=other@example.com", false},
      {"", false},
  };
  std::vector<std::string> expected;
  for (const auto& [url, allowed] : cases) {
    auto answer = testing::route(app, "open_answer_link", "main", boost::json::object{{"url", url}});
    EXPECT_EQ(answer.ok, allowed) << url;
    if (allowed) expected.push_back(url);
    else EXPECT_EQ(answer.json, testing::js("Not allowed to open url " + url)) << url;
  }
  EXPECT_EQ(opened, expected);
}

TEST_F(OpenerFixture, AnswerLinksOnlyFromTheWorkspaceWindow) {
  for (auto window : {"settings", "about", "overlay"}) {
    auto answer = testing::route(app, "open_answer_link", window, boost::json::object{{"url", "https://example.com"}});
    EXPECT_FALSE(answer.ok) << window;
  }
  EXPECT_FALSE(testing::route(app, "open_answer_link", "main", boost::json::object{{"url", 5}}).ok);
  EXPECT_FALSE(testing::route(app, "open_answer_link", "main", boost::json::object{}).ok);
  // Set only after the refusals above, so that those cannot be mistaken for launcher failures.
  launcher_fails = true;
  auto failed = testing::route(app, "open_answer_link", "main", boost::json::object{{"url", "https://example.com"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, testing::js("no handler"));
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tolvek::desktop
