#pragma once
// Pages hold their latest edits back for a moment (session changes wait for their batch, settings
// for a short delay) and save them when the page goes away. Ending the event loop does not unload
// the pages, so before the program ends every page that listens is asked to save, and the program
// waits until each has said it is done, or until the limit.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::desktop {
class App;
}

namespace tolvek::app {

inline constexpr std::string_view app_exit_requested_event = "app-exit-requested";
// The page's answer; its payload names the page's window: {"label": "main"}.
inline constexpr std::string_view app_exit_ready_event = "app-exit-ready";
// Long enough for a batch to reach the disk on a busy machine; short enough that a page that
// never answers cannot keep the program from ending.
inline constexpr std::chrono::milliseconds kExitSaveLimit{3000};

// Runs the main context while it waits; call on the main thread after the loop has ended. Answers
// the labels of the pages that did not answer in time (empty when all did).
std::vector<std::string> let_pages_save_before_exit(desktop::App& app,
                                                    std::chrono::milliseconds limit = kExitSaveLimit);

}  // namespace tolvek::app
