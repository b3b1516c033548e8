// The desktop's ending signals reach the quit path on the main loop instead of ending the process.
#include "app/startup/quit_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "support/main_loop.hpp"

namespace tolvek::app {
namespace {

TEST(QuitSignals, TermIntAndHupEachAskForAQuitAndTheProcessGoesOn) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    int quits = 0;
    const QuitSignals watch([&quits] { ++quits; });
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    EXPECT_TRUE(test::run_main_loop_until([&quits] { return quits == 1; })) << strsignal(signal);
    // A second one while the exit is under way asks again; the quit path itself ignores the repeat.
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    EXPECT_TRUE(test::run_main_loop_until([&quits] { return quits == 2; })) << strsignal(signal);
  }
}

}  // namespace
}  // namespace tolvek::app
