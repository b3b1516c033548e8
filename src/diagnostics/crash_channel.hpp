#pragma once
// What the application and its crash-reporter process say to each other. Two socket pairs of
// SOCK_SEQPACKET, so that every message arrives whole and messages from several threads never
// interleave:
//  - the scope channel, application to reporter: breadcrumbs, the user, the session and whether
//    native crash upload is on. The application's threads never wait on it: they queue, and one
//    thread of the application sends (see ScopeQueue). Each message carries its number in the
//    queue, and the crash message the number of the last one queued, so that the reporter reads on
//    until it has everything the application said before it crashed.
//  - the crash channel: the reporter's one byte saying that it serves, the crash handler's one
//    CrashMessage, and the reporter's one-byte answer once the dump has been taken and the threads
//    let go.
// The secrets the application holds do not travel: the reporter reads them out of the crashed
// application (see secret_registry.hpp), so that none is missed however far behind it was.
// In the reporter process the scope channel is descriptor 3 and the crash channel descriptor 4.

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvek::diagnostics {

inline constexpr int reporter_scope_fd = 3;
inline constexpr int reporter_crash_fd = 4;
inline constexpr std::string_view crash_reporter_flag = "--tolvek-crash-reporter";

// The first byte of a scope message; then its number (kScopeNumberBytes, little-endian), then its
// text.
enum class ScopeMessage : char {
  breadcrumb = 'b',   // the breadcrumb's JSON
  user = 'u',         // the user id
  upload = 'o',       // "1" or "0": native crash upload on or off
  session = 'h',      // the release-health session's JSON, whenever it changes
};
inline constexpr std::size_t kScopeNumberBytes = 8;
inline constexpr std::size_t kScopeHeaderBytes = 1 + kScopeNumberBytes;

// The reporter's first byte on the crash channel: it serves. Its later byte answers a crash.
inline constexpr char reporter_serves = 'r';

// Scope messages longer than this, header included, are not sent (a breadcrumb that big is dropped,
// not cut).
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
  // The number of the last scope message queued before the crash (0: none).
  std::uint64_t last_scope_message = 0;
  // Where the crashed process keeps the secrets it holds (secret_registry_address).
  std::uint64_t secret_registry = 0;
};

}  // namespace tolvek::diagnostics
