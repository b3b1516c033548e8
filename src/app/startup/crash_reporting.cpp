#include "app/startup/crash_reporting.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tolvek::app {

diagnostics::CrashClientSettings crash_client_settings(std::string_view version) {
  diagnostics::CrashClientSettings settings;
  settings.dsn = std::string(diagnostics::configured_crash_dsn());
  settings.release = "tolvek@" + std::string(version);
  if (const char* upload = std::getenv("TOLVEK_NATIVE_CRASH_UPLOAD"))
    settings.native_upload = std::strcmp(upload, "0") != 0 && std::strcmp(upload, "off") != 0;
#ifdef TOLVEK_TEST_AUTOMATION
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
