#pragma once
// The application's native crash reporting: its settings, and (test builds only) a way to crash.

#include <string_view>

#include "diagnostics/crash_reporter.hpp"

namespace tolvek::app {

// The build's address, release "tolvek@<version>", environment "production". Native crash upload
// follows "nativeCrashUpload" of settings.json's application section (on without a readable file; the
// settings store passes later changes on). Test builds take the address and the grace period from
// TOLVEK_TEST_CRASH_DSN and TOLVEK_TEST_CRASH_GRACE_MS when set.
diagnostics::CrashClientSettings crash_client_settings(std::string_view version);

// Test builds only (nothing elsewhere): "--tolvek-test-crash=<segv|abort>-<main|worker>" waits for the
// crash reporter to be attached and crashes as asked.
void crash_for_test_if_requested(int argc, char** argv);

}  // namespace tolvek::app
