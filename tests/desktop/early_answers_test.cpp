// The answers a window's document carries from the start: asked of the commands as the window's page
// would ask, handed out once, dropped by the events that announce a change of them, and written into
// the document where no text of theirs can end the block.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <atomic>
#include <string>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/early_answers.hpp"
#include "desktop/executors.hpp"
#include "support/main_loop.hpp"

namespace {

using namespace tolvek::desktop;
namespace json = boost::json;

struct AppUnderTest {
  App app{tolvek::config::build_generated_context(tolvek::config::embedded_assets()), AppOptions{false, 2}};
};

json::value taken(App& app, std::string_view window) {
  auto text = take_early_answers(app, window);
  return text ? json::parse(*text) : json::value();
}

TEST(EarlyAnswers, AreAskedOfTheCommandsAsTheWindowsPageWouldAskWithTheirErrors) {
  mark_main_thread();
  AppUnderTest f;
  ASSERT_TRUE(f.app.add_commands({
      {"answers_its_window", RunKind::sync,
       [](CommandCall& c) { c.reply.succeed(json::object{{"window", c.window.value_or("none")}}); }},
      {"answers_later", RunKind::async, [](CommandCall& c) { c.reply.succeed(nullptr); }},
      {"refuses", RunKind::sync, [](CommandCall& c) { c.reply.fail("NOT_NOW"); }},
  }));
  auto held = hold_early_answers(f.app, "main", {});
  std::atomic<int> heard{0};
  const auto count = [&heard](bool, const json::value&) { ++heard; };
  for (const char* command : {"answers_its_window", "answers_later", "refuses", "no_such_command"})
    ask_early(f.app, held, command, count);
  ASSERT_TRUE(tolvek::test::run_main_loop_until([&] { return heard.load() == 4; }));

  const auto answers = taken(f.app, "main");
  ASSERT_TRUE(answers.is_object()) << json::serialize(answers);
  EXPECT_EQ(answers.at("answers_its_window"), (json::object{{"ok", true}, {"value", {{"window", "main"}}}}));
  EXPECT_EQ(answers.at("answers_later"), (json::object{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(answers.at("refuses"), (json::object{{"ok", false}, {"value", "NOT_NOW"}}));
  EXPECT_FALSE(answers.at("no_such_command").at("ok").as_bool());
  // Taken once: a later document (a reload) asks the core itself.
  EXPECT_FALSE(take_early_answers(f.app, "main"));
}

TEST(EarlyAnswers, AnEventThatAnnouncesAChangeDropsThemAndAnotherWindowHasNone) {
  AppUnderTest f;
  auto held = hold_early_answers(f.app, "main", {"account-changed"});
  held->add("account_cached", true, nullptr);
  f.app.emit("settings-changed", nullptr);
  EXPECT_FALSE(take_early_answers(f.app, "settings"));
  EXPECT_TRUE(taken(f.app, "main").as_object().contains("account_cached"));

  held = hold_early_answers(f.app, "main", {"account-changed"});
  held->add("account_cached", true, nullptr);
  f.app.emit("account-changed", nullptr);
  // Nor does an answer given after the change count: it may have been asked before it.
  held->add("account_me", false, "AUTH_REQUIRED");
  EXPECT_FALSE(take_early_answers(f.app, "main"));
}

TEST(EarlyAnswers, TheBlockEndsTheHeadAndNoTextOfTheAnswersCanEndIt) {
  const std::string answers = R"({"a":{"ok":true,"value":"</script><script>alert(1)</script><!--"}})";
  const std::string document =
      with_early_answers("<html><head><title>t</title></head><body><p>x</p></body></html>", answers);
  const std::string open = R"(<script type="application/json" id="tolvek-early-answers">)";
  const auto start = document.find(open);
  ASSERT_NE(start, std::string::npos) << document;
  EXPECT_LT(document.find("<title>"), start);
  const auto end = document.find("</script>", start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(document.substr(end), "</script></head><body><p>x</p></body></html>");
  const std::string text = document.substr(start + open.size(), end - start - open.size());
  EXPECT_EQ(text.find('<'), std::string::npos) << text;
  EXPECT_EQ(json::parse(text), json::parse(answers));

  EXPECT_EQ(with_early_answers("<p>no head</p>", "{}"), "<p>no head</p>" + open + "{}</script>");
}

}  // namespace
