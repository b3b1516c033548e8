/*
 * Tests the small services a page calls on its host: the locale, path operations, the crash-report
 * bridge and the commands that only answer that they are not supported. Most tests send a command
 * through an App with the access table installed, so they cover permission, argument parsing and
 * result together. The bridge is tested first with recording sinks and then with the real report
 * client. A last test assembles the plugins in one step and samples some of their commands.
 */
#include "desktop/plugins/os_and_path_commands.hpp"

#include <gtest/gtest.h>

#include <map>

#include "call_helpers.hpp"
#include "desktop/plugins/access_table.hpp"

namespace tolvek::desktop {
namespace {

TEST(OsAndPathCommands, LocaleFromTheEnvironment) {
  // LC_ALL and LC_MESSAGES each win over LANG, and an empty variable counts as unset. The encoding
  // and the modifier are cut off and the underscore becomes a hyphen, so fr_CA@euro gives fr-CA. C
  // and POSIX name no language and give no locale.
  const std::vector<std::pair<std::map<std::string, std::string>, std::optional<std::string>>> cases = {
      {{{"LANG", "de_AT.UTF-8"}}, "de-AT"},
      {{{"LC_ALL", "fr_CA@euro"}, {"LANG", "de_AT.UTF-8"}}, "fr-CA"},
      {{{"LC_MESSAGES", "pt_BR"}, {"LANG", "en_US.UTF-8"}}, "pt-BR"},
      {{{"LC_ALL", ""}, {"LANG", "sv"}}, "sv"},
      {{{"LANG", "C.UTF-8"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [env, expected] : cases) {
    // Stands in for the process environment, so the cases do not depend on the machine or change
    // its variables.
    auto lookup = [&env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(user_locale(lookup), expected);
  }
}

struct ServicesFixture : ::testing::Test {
  App app{testing::app_context(), AppOptions{false, 1}};
  std::vector<diagnostics::Breadcrumb> breadcrumbs;
  std::vector<PageReport> reports;
  ServicesFixture() {
    install_access_table(app, build_app_access_table("tolvek.app", "support@tolvek.app").value());
    add_os_commands(app);
    add_path_commands(app);
    add_unsupported_commands(app);
    // The two sinks only record, which lets a test count what the bridge accepted as well as read
    // it.
    add_crash_report_bridge(app, {[this](diagnostics::Breadcrumb b) { breadcrumbs.push_back(std::move(b)); },
                                  [this](PageReport r) { reports.push_back(std::move(r)); }});
  }
  testing::Answer call(std::string name, boost::json::object args) {
    return testing::route(app, std::move(name), "main", std::move(args));
  }
};

TEST_F(ServicesFixture, PathOperations) {
  struct Case {
    std::string command;
    boost::json::object args;
    std::optional<boost::json::value> result;  // none: an error
  };
  // In join, a, b/, ../c and d.txt become a/b/../c/d.txt, and the .. removes b, leaving a/c/d.txt.
  // resolve starts afresh at each absolute part, so /z discards /x and y. extname gives only the
  // last extension, without its dot. A question with no answer, such as the parent of / or the
  // extension of x/y, is an error and not an empty string.
  const std::vector<Case> cases = {
      {"basename", {{"path", "/a/b/report.pdf"}}, boost::json::value("report.pdf")},
      {"basename", {{"path", "/a/b/report.pdf"}, {"ext", ".pdf"}}, boost::json::value("report")},
      {"basename", {{"path", "/a/b/"}}, boost::json::value("b")},
      {"basename", {{"path", "/"}}, std::nullopt},
      {"dirname", {{"path", "/a/b/c.txt"}}, boost::json::value("/a/b")},
      {"dirname", {{"path", "/"}}, std::nullopt},
      {"dirname", {{"path", "file"}}, std::nullopt},
      {"extname", {{"path", "x/y.tar.gz"}}, boost::json::value("gz")},
      {"extname", {{"path", "x/y"}}, std::nullopt},
      {"is_absolute", {{"path", "/etc"}}, boost::json::value(true)},
      {"is_absolute", {{"path", "etc"}}, boost::json::value(false)},
      {"join", {{"paths", boost::json::array{"a", "b/", "../c", "d.txt"}}}, boost::json::value("a/c/d.txt")},
      {"normalize", {{"path", "/a/./b//../c/"}}, boost::json::value("/a/c")},
      {"resolve", {{"paths", boost::json::array{"/x", "y", "/z", "w"}}}, boost::json::value("/z/w")},
      {"join", {{"paths", "a"}}, std::nullopt},
      {"normalize", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = call("plugin:path|" + c.command, c.args);
    // Prints the arguments and the reply, since several cases share a command and the name alone
    // would not tell which one failed.
    EXPECT_EQ(answer.ok, c.result.has_value()) << c.command << " " << boost::json::serialize(c.args) << " " << answer.json;
    if (c.result && answer.ok) {
      EXPECT_EQ(answer.json, boost::json::serialize(*c.result)) << c.command;
    }
  }
}

TEST_F(ServicesFixture, LocaleAndCrashBridge) {
  // The value depends on the environment the test runs in, so only success is checked here; the
  // mapping has its own test above.
  auto locale = call("plugin:os|locale", {});
  EXPECT_TRUE(locale.ok);
  EXPECT_FALSE(call("plugin:os|platform", {}).ok);

  // The page client may leave out type, level and timestamp; what it gives must be readable.
  EXPECT_TRUE(call("plugin:sentry|breadcrumb", {{"breadcrumb", boost::json::object{{"message", "clicked"}}}}).ok);
  EXPECT_TRUE(call("plugin:sentry|breadcrumb",
                   {{"breadcrumb", boost::json::object{{"category", "native.command"}, {"level", "error"},
                                                       {"timestamp", 1700000000.5}, {"data", {{"ms", 3}}}}}}).ok);
  for (const auto& bad : {boost::json::value("text"), boost::json::value({{"level", "loud"}}),
                          boost::json::value({{"data", "x"}}), boost::json::value({{"timestamp", "soon"}})})
    EXPECT_FALSE(call("plugin:sentry|breadcrumb", {{"breadcrumb", bad}}).ok) << boost::json::serialize(bad);
  // Two calls were accepted and four refused, so a count of two shows that a refused breadcrumb
  // leaves nothing behind.
  ASSERT_EQ(breadcrumbs.size(), 2u);
  EXPECT_EQ(breadcrumbs[0].message, "clicked");
  // The first breadcrumb named no level, so this is the default.
  EXPECT_EQ(breadcrumbs[0].level, diagnostics::ReportLevel::info);
  EXPECT_EQ(breadcrumbs[1].category, "native.command");
  EXPECT_EQ(breadcrumbs[1].level, diagnostics::ReportLevel::error);
  EXPECT_EQ(breadcrumbs[1].data.at("ms"), 3);

  const std::string event = R"({"level":"warning","message":"Could not load","logger":"console","tags":{"operation":"x"},"extra":{"arguments":["a"]}})";
  // An envelope is a header line followed by items, each with its own header line and payload. The
  // length must match the payload's size in bytes, so it is taken from the event text. The second
  // item is of another type and must be passed over without failing the call.
  const std::string envelope = "{\"event_id\":\"1\"}\n{\"type\":\"event\",\"length\":" + std::to_string(event.size()) +
                               "}\n" + event + "\n{\"type\":\"client_report\"}\n{}\n";
  EXPECT_TRUE(call("plugin:sentry|envelope", {{"envelope", envelope}}).ok);
  // In order: nothing at all, text that is not JSON, a length of 99 for a payload of two bytes, an
  // item without a type, and an event with no content to report.
  for (const std::string bad : {"", "not json", "{}\n{\"type\":\"event\",\"length\":99}\n{}", "{}\n{\"length\":2}\n{}",
                                "{}\n{\"type\":\"event\"}\n{}"})
    EXPECT_FALSE(call("plugin:sentry|envelope", {{"envelope", bad}}).ok) << bad;
  EXPECT_FALSE(call("plugin:sentry|envelope", {}).ok);
  // One report from one event: neither the client_report item nor the refused envelopes added
  // another.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].message, "Could not load");
  EXPECT_EQ(reports[0].level, diagnostics::ReportLevel::warning);
  // The order matters in this comparison: the event's own tags come first, and the logger is added
  // after them as a further tag.
  EXPECT_EQ(reports[0].scope.tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "x"}, {"logger", "console"}}));
  EXPECT_EQ(reports[0].scope.contexts.at("extra").at("arguments").at(0), "a");
}

// Without a sink of its own, the bridge hands everything to the core's crash-report client, whose
// scrubbing applies to what the page sends.
TEST(CrashBridge, ReachesTheCoresReportClient) {
  // The client is bound through a free function and not through the App. Its release text must
  // come back in the queued report below.
  diagnostics::bind_report_client({"tolvek@0.3.17", "test"});
  App app{testing::app_context(), AppOptions{false, 1}};
  install_access_table(app, build_app_access_table("tolvek.app", "support@tolvek.app").value());
  add_crash_report_bridge(app, report_client_sink());
  // The breadcrumb goes first because a report takes along the trail collected before it; the
  // check on the queued report's breadcrumbs depends on this order.
  ASSERT_TRUE(testing::route(app, "plugin:sentry|breadcrumb", "about",
                             boost::json::object{{"breadcrumb", {{"category", "ui.click"}, {"message", "button"}}}}).ok);
  const std::string event =
      R"({"exception":{"values":[{"type":"TypeError","value":"x is undefined","stacktrace":{"frames":[{"function":"outer"},{"function":"inner","lineno":3}]}}]}})";
  // The item header gives no length here, so the payload ends at the line break.
  ASSERT_TRUE(testing::route(app, "plugin:sentry|envelope", "settings",
                             boost::json::object{{"envelope", "{}\n{\"type\":\"event\"}\n" + event + "\n"}}).ok);
  auto trail = diagnostics::report_breadcrumb_trail();
  ASSERT_FALSE(trail.empty());
  EXPECT_EQ(trail.back().category, "ui.click");
  auto queued = diagnostics::take_queued_reports();
  ASSERT_EQ(queued.size(), 1u);
  // The event has no message of its own, so the report's text is built from the exception's type
  // and value.
  EXPECT_EQ(queued[0].message, "TypeError: x is undefined");
  EXPECT_EQ(queued[0].release, "tolvek@0.3.17");
  // The page lists frames from the outermost call to the innermost; the report turns them round,
  // so the place of the error, inner, comes first.
  EXPECT_EQ(queued[0].contexts.at("exception").at("frames").at(0).at("function"), "inner");
  EXPECT_FALSE(queued[0].breadcrumbs.empty());
  // Undoes the binding made at the start, so that later tests in the same process do not run with
  // this client.
  diagnostics::unbind_report_client();
}

// The reply depends on the command name alone. The path sent along is one that must not be acted
// on, and the main window is used so that the answer comes from the command and not from a refused
// window.
TEST_F(ServicesFixture, UnsafeOrMeaninglessOperationsAnswerNotSupported) {
  for (auto key : {"plugin:tray|set_temp_dir_path", "plugin:menu|set_as_help_menu_for_nsapp", "plugin:window|activity_name"}) {
    auto answer = call(key, {{"path", "/etc/shadow"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, testing::js(not_supported(key)));
  }
}

}  // namespace
}  // namespace tolvek::desktop

#include "desktop/plugins/autostart.hpp"
#include "desktop/plugins/framework_plugins.hpp"

namespace tolvek::desktop {
namespace {

TEST(FrameworkPlugins, AssembledFromTheConfiguration) {
  App app(testing::app_context(), AppOptions{false, 1});
  std::vector<std::string> opened;
  FrameworkPluginOptions options;
  // Takes the place of the system's opener, so the test can see launches without starting a
  // browser.
  options.launch = [&](const std::string& url) -> Status {
    opened.push_back(url);
    return {};
  };
  ASSERT_TRUE(add_framework_plugins(app, std::move(options)));
  ASSERT_TRUE(app.managed<LaunchAtLoginManager>());
  // The addresses below are built from the configured domain, because the access table is expected
  // to follow the configuration and not a fixed name.
  const auto& config = app.context().config;
  EXPECT_TRUE(testing::route(app, "plugin:opener|open_url", "about",
                             boost::json::object{{"url", "https://" + config.site_domain}}).ok);
  // The same host with a path lies outside the scope, which shows that the configured domain is
  // admitted only as a whole address.
  EXPECT_FALSE(testing::route(app, "plugin:opener|open_url", "about",
                              boost::json::object{{"url", "https://" + config.site_domain + "/x"}}).ok);
  EXPECT_EQ(opened, std::vector<std::string>{"https://" + config.site_domain});
  // The exact text matters: it shows that the access table refused the command for this window,
  // where a bare failure could have had another cause.
  EXPECT_EQ(testing::route(app, "plugin:window|set_resizable", "settings").json,
            testing::js("Command plugin:window|set_resizable not allowed by ACL"));
  // A path command from the same window succeeds, so the refusal above concerns that command and
  // not the settings window as such.
  EXPECT_TRUE(testing::route(app, "plugin:path|normalize", "settings", boost::json::object{{"path", "/a/../b"}}).ok);
}

}  // namespace
}  // namespace tolvek::desktop
