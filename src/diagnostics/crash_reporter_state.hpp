#pragma once
// The crash-report settings of this process, fixed by crash_client_options before any other thread
// starts, and shared by the application and reporter sides.

#include <string>

#include "diagnostics/crash_reporter.hpp"

namespace tolvek::diagnostics {

void set_crash_settings(CrashClientSettings settings, bool reporter);
const CrashClientSettings& crash_settings();
// True in the crash-reporter process.
bool crash_reporter_role();
// "tolvek/<version>", the client name the reports are sent under.
std::string crash_client_name();

}  // namespace tolvek::diagnostics
