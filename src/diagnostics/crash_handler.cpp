#include "diagnostics/crash_handler.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "diagnostics/crash_channel.hpp"
#include "diagnostics/secret_registry.hpp"

namespace tolvek::diagnostics {
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<int> crash_fd{-1};
std::atomic<int> answer_limit_ms{10000};
std::atomic<pid_t> crashing_thread{0};
std::atomic<const std::atomic<std::uint64_t>*> scope_numbers{nullptr};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "read inside the signal handler");
struct sigaction previous[sizeof fatal_signals / sizeof fatal_signals[0]];

// Static, so that the handler needs neither the heap nor much of a stack that may be broken.
CrashMessage message;
alignas(16) char alternate_stack[64 * 1024];

pid_t current_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void restore_previous_handlers() {
  for (std::size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i)
    sigaction(fatal_signals[i], &previous[i], nullptr);
}

// Waits for the reporter's one byte, at most the answer limit. A reporter that is gone gives an end of
// file at once.
void wait_for_answer(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  int left = answer_limit_ms.load(std::memory_order_relaxed);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (left > 0) {
    const int ready = poll(&waiting, 1, left);
    if (ready > 0) {
      char answer = 0;
      (void)recv(fd, &answer, 1, 0);
      return;
    }
    if (ready == 0 || errno != EINTR) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    left = answer_limit_ms.load(std::memory_order_relaxed) - static_cast<int>(spent);
  }
}

void on_fatal_signal(int signal_number, siginfo_t* info, void* raw_context) {
  const int saved_errno = errno;
  const pid_t self = current_tid();
  pid_t expected = 0;
  if (!crashing_thread.compare_exchange_strong(expected, self)) {
    // Another thread is already being reported (or this one crashed inside the handler): wait for
    // that report to end the process; a second crash in the same thread goes to the default action.
    if (expected == self) {
      signal(signal_number, SIG_DFL);
      errno = saved_errno;
      return;
    }
    for (;;) pause();
  }

  const int fd = crash_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    message.tid = self;
    if (const auto* numbers = scope_numbers.load(std::memory_order_acquire))
      message.last_scope_message = numbers->load(std::memory_order_acquire);
    message.secret_registry = secret_registry_address();
    std::memcpy(&message.info, info, sizeof message.info);
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    std::memcpy(&message.context, context, sizeof message.context);
    message.has_fpregs = context->uc_mcontext.fpregs != nullptr;
    if (message.has_fpregs) std::memcpy(&message.fpregs, context->uc_mcontext.fpregs, sizeof message.fpregs);
    if (send(fd, &message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message)) wait_for_answer(fd);
  }

  // As if the handler had never been there: a fault repeats on return with the default action, and
  // a signal that was sent (abort, kill) is sent again.
  restore_previous_handlers();
  signal(signal_number, SIG_DFL);
  if (info->si_code <= 0 || signal_number == SIGABRT) syscall(SYS_tgkill, getpid(), self, signal_number);
  errno = saved_errno;
}

}  // namespace

bool install_crash_handler(int fd, std::chrono::milliseconds answer_limit) {
  answer_limit_ms.store(static_cast<int>(answer_limit.count()), std::memory_order_relaxed);
  crash_fd.store(fd, std::memory_order_release);

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : fatal_signals) sigaddset(&action.sa_mask, s);
  for (std::size_t i = 0; i < sizeof fatal_signals / sizeof fatal_signals[0]; ++i) {
    if (sigaction(fatal_signals[i], &action, &previous[i]) != 0) {
      for (std::size_t j = 0; j < i; ++j) sigaction(fatal_signals[j], &previous[j], nullptr);
      crash_fd.store(-1, std::memory_order_release);
      return false;
    }
  }
  return true;
}

void use_crash_alternate_stack() {
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  (void)sigaltstack(&stack, nullptr);
}

void set_crash_scope_numbers(const std::atomic<std::uint64_t>* last_queued) {
  scope_numbers.store(last_queued, std::memory_order_release);
}

int crash_handler_fd() { return crash_fd.load(std::memory_order_acquire); }

}  // namespace tolvek::diagnostics
