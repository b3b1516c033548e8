/*
 * Gathers what the crash client needs from the build, the version and the settings file, and in
 * test automation builds can crash the process on request. The settings file is read directly, so
 * the settings can be made before any settings store exists. The crash request waits for the
 * reporter, so it belongs after the client has been set up.
 */
#include "app/startup/crash_reporting.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/app_paths.hpp"
#include "store/settings/settings_file.hpp"

namespace tolvek::app {
namespace {

// The user's choice as settings.json holds it; on, as by default, while there is no readable file.
bool native_crash_upload_setting() {
  auto dir = base::app_data_dir();
  if (!dir) return true;
  auto stored = store::read_settings_file(*dir / store::kSettingsFileName);
  // Two cases give the default: the read failed, or it succeeded and found no settings.
  if (!stored || !*stored) return true;
  return (*stored)->application.native_crash_upload;
}

}  // namespace

diagnostics::CrashClientSettings crash_client_settings(std::string_view version) {
  diagnostics::CrashClientSettings settings;
  settings.dsn = std::string(diagnostics::configured_crash_dsn());
  settings.release = "tolvek@" + std::string(version);
  settings.native_upload = native_crash_upload_setting();
#ifdef TOLVEK_TEST_AUTOMATION
  // A variable that is set but empty counts as unset, so the build's value stays.
  if (const char* dsn = std::getenv("TOLVEK_TEST_CRASH_DSN"); dsn && *dsn) settings.dsn = dsn;
  if (const char* grace = std::getenv("TOLVEK_TEST_CRASH_GRACE_MS"); grace && *grace)
    settings.parent_grace = std::chrono::milliseconds(std::strtol(grace, nullptr, 10));
#endif
  return settings;
}

#ifdef TOLVEK_TEST_AUTOMATION
namespace {

[[gnu::noinline]] void crash_now(bool use_abort) {
  if (use_abort) std::abort();
  *static_cast<volatile int*>(nullptr) = 1;
}

}  // namespace
#endif

void crash_for_test_if_requested([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef TOLVEK_TEST_AUTOMATION
  constexpr std::string_view flag = "--tolvek-test-crash=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(flag)) continue;
    const std::string_view how = arg.substr(flag.size());
    // "abort-worker" aborts on a new thread; "segv-main" writes through a null pointer on the
    // calling thread.
    const bool use_abort = how.starts_with("abort");
    (void)diagnostics::wait_for_crash_reporter(std::chrono::seconds(30));
    if (how.ends_with("-worker")) {
      std::thread([use_abort] { crash_now(use_abort); }).join();
    } else {
      crash_now(use_abort);
    }
  }
#endif
}

}  // namespace tolvek::app
