#pragma once
// What the application and its crash-reporter process say to each other. Two socket pairs of
// SOCK_SEQPACKET, so that every message arrives whole and messages from several threads never
// interleave:
//  - the scope channel, application to reporter: breadcrumbs, the user, the secrets the application
//    holds, and whether native crash upload is on. The application never waits on it.
//  - the crash channel: the reporter's one byte saying that it serves, the crash handler's one
//    CrashMessage, and the reporter's one-byte answer once the dump has been taken and the threads
//    let go.
// In the reporter process the scope channel is descriptor 3 and the crash channel descriptor 4.

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstdint>
#include <string_view>

namespace tolvek::diagnostics {

inline constexpr int reporter_scope_fd = 3;
inline constexpr int reporter_crash_fd = 4;
inline constexpr std::string_view crash_reporter_flag = "--tolvek-crash-reporter";

// The first byte of a scope message; the rest is its text.
enum class ScopeMessage : char {
  breadcrumb = 'b',   // the breadcrumb's JSON
  user = 'u',         // the user id
  secret_add = 's',   // a secret the application now holds
  secret_drop = 'd',  // a secret it no longer holds
  upload = 'o',       // "1" or "0": native crash upload on or off
  session = 'h',      // the release-health session's JSON, whenever it changes
};

// The reporter's first byte on the crash channel: it serves. Its later byte answers a crash.
inline constexpr char reporter_serves = 'r';

// Scope messages longer than this are not sent (a breadcrumb that big is dropped, not cut).
inline constexpr std::size_t max_scope_message = 60 * 1024;

// Written by the crash handler with no allocation: the crashing thread, the signal and the
// registers at the moment of the crash (the handler's own frame is of no interest).
struct CrashMessage {
  std::uint32_t magic = 0x4b435254;  // "TRCK"
  pid_t tid = 0;
  siginfo_t info{};
  ucontext_t context{};
  struct _libc_fpstate fpregs{};
  bool has_fpregs = false;
};

}  // namespace tolvek::diagnostics
