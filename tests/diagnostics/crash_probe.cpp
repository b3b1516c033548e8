// A small program with native crash reporting, as the application has it, for the crash-report tests
// and benchmark. Started by itself as its crash reporter too. Settings come from the environment:
//   CRASH_PROBE_DSN           where reports go
//   CRASH_PROBE_GRACE_MS      the reporter's grace period after the probe ends (default 30000)
//   CRASH_PROBE_UPLOAD        "0": native crash upload off
//   CRASH_PROBE_THREADS       idle threads to start before crashing (default 0)
//   CRASH_PROBE_SEND_MS       how often queued reports are sent (default 5000; 0: only at a flush)
//   CRASH_PROBE_REPORTER      the program started as the crash reporter (default: this one)
//   CRASH_PROBE_FD_LIMIT      "1": no descriptors left while the reporter is attached
//   CRASH_PROBE_STACKS        "0": reports carry no stack
// Commands, one per line on standard input, after it has printed "attached <reporter pid>":
//   secret <text>      holds the text as a secret (as the key store does) and keeps a copy on the
//                      stack of the crashing thread, after the marker "PLANTED:"
//   breadcrumb <text>  records a breadcrumb with that message
//   report <text>      makes an operation report "probe_operation" with that message (level error)
//   info <text>        the same at level info
//   identity <id>      sets the installation identity
//   flush              sends what is queued, then answers "flushed"
//   end                ends the session as the framework's exit event does
//   ping               answers "pong"
//   crash <segv|abort|overflow> <main|worker>
//                      overflow: unbounded recursion until the thread's stack is used up
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/scrub.hpp"
#include "diagnostics/startup.hpp"
#include "diagnostics/telemetry.hpp"

using namespace tolvek::diagnostics;

namespace {

std::string planted;
std::string planted_copy;  // "PLANTED:" and the planted text, made before the stack runs out
// A depth that is never reached: the recursion has an end that the compiler cannot see through.
volatile std::size_t overflow_end = SIZE_MAX;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

// The crashing function and its caller have plain names, so the tests find their addresses.
extern "C" [[gnu::noinline]] void tolvek_probe_crash_now(bool use_abort) {
  volatile char copy[160] = {};
  const std::string text = "PLANTED:" + planted;
  for (std::size_t i = 0; i < text.size() && i < sizeof copy; ++i) copy[i] = text[i];
  if (use_abort) std::abort();
  *static_cast<volatile int*>(nullptr) = copy[0];
}

// The reporting function, whose frame the tests find in the report's stack.
extern "C" [[gnu::noinline]] void tolvek_probe_report_now(const char* message, bool informational) {
  capture_operation_message("probe_operation", {{"step", "one"}}, informational, message);
  asm volatile("" ::: "memory");
}

// Recurses until the stack runs out. The frame's array is written through a volatile pointer and
// read after the call, so the call is no tail call and the compiler cannot turn it into a loop; each
// frame carries a copy of the planted text, as the crashing function's does.
extern "C" [[gnu::noinline]] std::size_t tolvek_probe_overflow(std::size_t depth) {
  if (depth == overflow_end) return 0;
  volatile char frame[160];
  const std::size_t length = std::min(planted_copy.size(), sizeof frame);
  for (std::size_t i = 0; i < length; ++i) frame[i] = planted_copy[i];
  frame[length % sizeof frame] = static_cast<char>(depth);
  return tolvek_probe_overflow(depth + 1) + static_cast<unsigned char>(frame[depth % sizeof frame]);
}

extern "C" [[gnu::noinline]] void tolvek_probe_crash_caller(bool use_abort) {
  tolvek_probe_crash_now(use_abort);
  asm volatile("" ::: "memory");  // no tail call: the return address into this function stays on the stack
  std::puts("not crashed");
}

int main(int argc, char** argv) {
  mark_process_start();
  CrashClientSettings settings;
  settings.dsn = env_or("CRASH_PROBE_DSN", "");
  settings.release = "tolvek@0.3.17";
  settings.parent_grace = std::chrono::milliseconds(std::stol(env_or("CRASH_PROBE_GRACE_MS", "30000")));
  settings.send_interval = std::chrono::milliseconds(std::stol(env_or("CRASH_PROBE_SEND_MS", "5000")));
  settings.reporter_program = env_or("CRASH_PROBE_REPORTER", "");
  settings.attach_stack_traces = env_or("CRASH_PROBE_STACKS", "1") != "0";
  const auto client = crash_client_options(settings, argc, argv);
  run_crash_reporter_process(argc, argv);

  std::atomic<bool> stop{false};
  std::vector<std::thread> idle;
  for (int i = 0, n = std::stoi(env_or("CRASH_PROBE_THREADS", "0")); i < n; ++i)
    idle.emplace_back([&stop] {
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });

  if (env_or("CRASH_PROBE_UPLOAD", "1") == "0") set_native_crash_upload(false);
  // Every descriptor from the lowest free one on is refused while the reporter is being attached.
  rlimit descriptors{};
  getrlimit(RLIMIT_NOFILE, &descriptors);
  const bool starve = env_or("CRASH_PROBE_FD_LIMIT", "") == "1";
  if (starve) {
    const int lowest_free = dup(0);
    close(lowest_free);
    rlimit low = descriptors;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  attach_crash_reporter();
  const auto reporter = wait_for_crash_reporter(std::chrono::seconds(60));
  if (starve) setrlimit(RLIMIT_NOFILE, &descriptors);
  std::printf("attached %d\n", reporter ? *reporter : -1);
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("secret ")) {
      planted = line.substr(7);
      remember_secret(planted);
    } else if (line.starts_with("breadcrumb ")) {
      add_report_breadcrumb({.category = "probe", .message = line.substr(11), .timestamp = report_now()});
    } else if (line.starts_with("report ")) {
      tolvek_probe_report_now(line.substr(7).c_str(), false);
    } else if (line.starts_with("info ")) {
      tolvek_probe_report_now(line.substr(5).c_str(), true);
    } else if (line.starts_with("identity ")) {
      set_installation_identity(line.substr(9));
    } else if (line == "flush") {
      flush_crash_reports();
      std::puts("flushed");
      std::fflush(stdout);
    } else if (line == "end") {
      end_crash_session();
    } else if (line == "ping") {
      std::puts("pong");
      std::fflush(stdout);
    } else if (line.starts_with("crash overflow")) {
      planted_copy = "PLANTED:" + planted;
      if (line.ends_with("worker")) {
        std::thread([] { std::printf("%zu\n", tolvek_probe_overflow(0)); }).join();
      } else {
        // The main thread's stack grows up to its limit; without one the recursion would take memory
        // until the machine ran out.
        rlimit stack{};
        getrlimit(RLIMIT_STACK, &stack);
        constexpr rlim_t most = 8 * 1024 * 1024;
        if (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > most) {
          stack.rlim_cur = most;
          setrlimit(RLIMIT_STACK, &stack);
        }
        std::printf("%zu\n", tolvek_probe_overflow(0));
      }
    } else if (line.starts_with("crash ")) {
      const bool use_abort = line.find("abort") != std::string::npos;
      if (line.ends_with("worker")) {
        std::thread([use_abort] { tolvek_probe_crash_caller(use_abort); }).join();
      } else {
        tolvek_probe_crash_caller(use_abort);
      }
    }
  }
  stop = true;
  for (auto& t : idle) t.join();
  return 0;
}
