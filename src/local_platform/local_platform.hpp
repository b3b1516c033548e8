#pragma once
// The local development backend: the fake platform of the tests run as a lasting service on
// 127.0.0.1 over TLS with an authority of its own, its accounts and sessions kept in its state
// folder (state.json, 0600, written atomically after every change, with the user records, the
// pending deletions and the AI settings of Settings → Debug; what a write cut short by a kill left
// there is removed at the next start), one-time codes shown on its console
// and in local-platform.log, a page standing in for the sign-in providers, cloud actions checked as
// Tolvek checks them and answered by a configured AI provider (captures, and Listen's question
// detection, live answers and context compression), Listen sessions with their leases,
// events and diagnostics and their speech transcribed by that provider (listen_sessions.hpp), no
// update on offer, and the hand-off file from which Tolvek's debug builds learn where it is.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/app_paths.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "local_platform/listen_times.hpp"
#include "platform/local_backend.hpp"

namespace tolvek::test {
class FakePlatform;
}

namespace tolvek::local_platform {

struct LocalPlatformOptions {
  std::filesystem::path state_dir;
  // 0: the port of the previous run when it is free (so that Tolvek's address stays the same), else any.
  std::uint16_t port = 0;
  base::EnvLookup env = base::process_env();
  // The clock and times of Listen leases (none: the system's wall clock).
  const base::WallClock* clock = nullptr;
  ListenTimes listen_times;
};

class LocalPlatform {
 public:
  // Fails when the state folder cannot be made private, the state does not read, the authority
  // cannot be made, the AI configuration is half given, or another backend holds the folder.
  static Result<std::unique_ptr<LocalPlatform>> start(LocalPlatformOptions options);
  // Stops serving and removes the hand-off file.
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  const platform::LocalBackendHandoff& handoff() const;
  std::filesystem::path handoff_file() const;
  // The platform it serves with, and so its server's routes and what that server records.
  ::tolvek::test::FakePlatform& platform_for_testing();

  struct Impl;

 private:
  explicit LocalPlatform(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvek::local_platform
