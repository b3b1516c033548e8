// The workspace's first screen in the real program: signed out, the sign-in screen the build
// rendered is drawn on the answers the document carries, before the page has asked the core anything
// and before the view's script runs, and the view's own sign-in screen takes its place; signed in,
// none is drawn.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "support/desktop_driver/desktop_driver.hpp"

namespace {

using tolvek::test::DesktopOptions;
using tolvek::test::DesktopSession;
namespace json = boost::json;

constexpr auto kWait = std::chrono::seconds(60);

// The page's start marks by name, in milliseconds from its start (-1 for a mark it never made).
// `script`: the window's start, which the page's script comes to once it has asked the core for
// what its view reads first.
const char* const kMarks =
    "const at = (name) => { const m = performance.getEntriesByName('tolvek:' + name, 'mark')[0];"
    " return m ? m.startTime : -1; };"
    "return { drawn: at('first-screen'), script: at('script'), view: at('view-script') };";

double mark(const json::value& marks, const char* name) { return marks.at(name).to_number<double>(); }

TEST(FirstScreen, SignedOutTheDrawnSignInScreenComesBeforeTheViewsScriptAndGivesWayToIt) {
  DesktopOptions options;
  options.signed_in = false;
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('#root .sign-in-screen input[type=email]') && "
                            "!document.querySelector('.first-screen');",
                            kWait))
      << json::serialize(s->execute("return document.body.innerHTML;").value_or(json::value()));
  auto marks = s->execute(kMarks);
  ASSERT_TRUE(marks) << marks.error();
  EXPECT_GE(mark(*marks, "drawn"), 0) << json::serialize(*marks);
  EXPECT_LT(mark(*marks, "drawn"), mark(*marks, "view")) << json::serialize(*marks);
  // Drawn on the answers the document carried, as the script started: a screen drawn on answers
  // asked for comes after the window's start.
  EXPECT_LT(mark(*marks, "drawn"), mark(*marks, "script")) << json::serialize(*marks);
}

TEST(FirstScreen, SignedInNoneIsDrawn) {
  auto started = DesktopSession::start({});
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('.workspace-launcher');", kWait));
  auto marks = s->execute(kMarks);
  ASSERT_TRUE(marks) << marks.error();
  EXPECT_EQ(mark(*marks, "drawn"), -1) << json::serialize(*marks);
  EXPECT_GE(mark(*marks, "view"), 0) << json::serialize(*marks);
}

}  // namespace
