// What the user and the reports are told when no web view can be shown.
#include <gtest/gtest.h>

#include "app/startup/webview_runtime_check.hpp"

namespace {

using namespace tolvek::app;

// Pins the exact texts made from each kind of web view problem, and the record of the latest web
// view error. A table feeds one problem per kind to both text functions, while the second test
// watches stderr and the stored error together.
TEST(WebviewProblem, EachKindHasItsSummaryRenderingAndAMessageNamingThePackage) {
  struct Case {
    RuntimeProblem problem;
    const char* line;
    const char* message;
  };
  // The first error holds quotes, a backslash and a newline, which the line must escape so that it
  // stays one line. The user's message leaves the error text out and repeats only the version.
  const Case cases[] = {
      {RuntimeMissing{"no \"web\" process\\here\n"},
       "WebKitGTK could not create a web view: Missing { error: \"no \\\"web\\\" process\\\\here\\n\" }",
       "Tolvek could not start WebKitGTK, which it needs to show its window.\n\nInstall the package "
       "libwebkit2gtk-4.1-0 (sudo apt install libwebkit2gtk-4.1-0), then open Tolvek again."},
      {RuntimeUnavailable{"gone"}, "WebKitGTK became unavailable during launch: Unavailable { error: \"gone\" }",
       "Tolvek could not find WebKitGTK, which it needs to show its window.\n\nInstall or reinstall the package "
       "libwebkit2gtk-4.1-0, then open Tolvek again."},
      {RuntimeUnusable{"2.50.6"}, "WebKitGTK could not create the main window: Unusable { version: \"2.50.6\" }",
       "Tolvek could not start WebKitGTK 2.50.6.\n\nUpdate or reinstall the package libwebkit2gtk-4.1-0, then "
       "open Tolvek again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webview_problem_line(c.problem), c.line);
    EXPECT_EQ(webview_problem_message(c.problem), c.message);
  }
}

TEST(WebviewProblem, TheLastWebViewErrorIsTheMostRecentOneAndIsPrinted) {
  // Holds only while nothing has recorded an error earlier in this process.
  EXPECT_FALSE(last_webview_error());
  testing::internal::CaptureStderr();
  record_webview_error("first failure");
  record_webview_error("second failure");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_webview_error(), "second failure");
  // The first error is no longer the stored one, yet it was still printed, each on its own line.
  EXPECT_EQ(err, "first failure\nsecond failure\n");
}

}  // namespace
