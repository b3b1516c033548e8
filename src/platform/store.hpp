#pragma once
// The platform client's managed store: the platform HTTP client, the in-memory signed-in session,
// the account locks, the start task's handle and the sign-out state. One per process, created by the
// set-up stage "setup_platform_store"; members are never replaced, only their contents change.
//
// Lock order, outermost first: a lock is only taken while none listed after it is held.
//   1. sign_in_lock: every account change (sign-in, sign-out, identity links, email codes and
//      changes, account deletion). The sign-out's hooks run under it, before session_lock is
//      taken: they stop Listen (the VoiceStore's locks come here, between sign_in_lock and
//      session_lock), the capture analysis and the cloud actions.
//   2. session_lock: shared by platform work, exclusive for account changes.
//   3. request_lock: a Listen session takes it inside its own control or event lock
//      (`pending_control`, `event_seq`); the demo preparation inside the shared session_lock.
//   4. login_task: held while a cancelled sign-in completion ends; that task never takes it, and
//      nothing is taken under it.
//   5. cached_session: held across a token refresh (every platform request's context may refresh).
//   6. transcript_storage_lock() (local_account_data.hpp): local transcript writes and deletions;
//      never held with cached_session.
//   7. credential_lock: only inside blocking-pool work, around several credential entries.
// start_task and sign_out_marker have locks of their own that are held for one step and never with
// another lock taken under them.

#include <atomic>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/held_secret.hpp"
#include "http/client.hpp"
#include "platform/local_backend.hpp"
#include "runtime/guarded.hpp"
#include "runtime/poisonable_mutex.hpp"
#include "runtime/semaphore.hpp"
#include "runtime/task.hpp"

namespace tolvek::platform {

// An instant of the session clock: the monotonic time since the process's first reading of it.
using SessionInstant = std::chrono::nanoseconds;

// The in-memory session. Both tokens are held as known secrets, so that nothing the program sends
// out (a crash dump above all) carries them while the session lasts, and replacing or ending the
// session forgets them. The refresh normally reads the refresh token from the credential store; the
// one held here is used instead only while it could not be saved there.
struct SignedInSession {
  diagnostics::HeldSecret access_token;
  // Its signature on its own too: the one part of the token that proves it, known wherever it turns
  // up without the rest.
  diagnostics::HeldSecret access_token_signature;
  diagnostics::HeldSecret refresh_token;
  bool refresh_token_unsaved = false;
  std::string user_id;  // as the token answer gave it
  std::optional<std::string> email;
  SessionInstant expires_at{};
  SessionInstant save_retry_at{};
};

// A path that is set once and then only read.
class SetOncePath {
 public:
  // False when a path was set before (the first one stays).
  bool set(std::filesystem::path path);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

using StartTask = runtime::Task<Result<boost::json::value>>;

class PlatformStore {
 public:
  explicit PlatformStore(http::Client client) : platform_client(std::move(client)) {}
  PlatformStore(const PlatformStore&) = delete;
  PlatformStore& operator=(const PlatformStore&) = delete;

  http::Client platform_client;
  // Serialises multi-entry sequences on the session's credential entries.
  std::shared_ptr<runtime::PoisonableMutex> credential_lock = std::make_shared<runtime::PoisonableMutex>();
  // Moved on by every sign-out; request contexts built before it are refused afterwards.
  std::shared_ptr<std::atomic<std::uint64_t>> sign_out_generation = std::make_shared<std::atomic<std::uint64_t>>(0);

  // Held for a whole refresh (request and answer), so that concurrent requests share one.
  runtime::Serialized<std::optional<SignedInSession>> cached_session;
  // The stored refresh token once a refresh has read it, until a refresh spends it, the platform
  // declares it dead or a sign-out ends it: a refresh that could not reach the platform leaves it
  // valid, and its copies from the reading with it, so it stays known as a secret. Changed only
  // while `cached_session` is held.
  diagnostics::HeldSecret unspent_refresh_token;

  // An access token that a refresh replaced stays valid until it expires, and with it every copy
  // made while it was current: it stays known as a secret (with its signature) until then. Changed
  // only while `cached_session` is held; the expired ones go at the next refresh, all of them at a
  // sign-out, which revokes the session.
  struct ReplacedAccessToken {
    diagnostics::HeldSecret token;
    diagnostics::HeldSecret signature;
    SessionInstant expires_at{};
  };
  std::vector<ReplacedAccessToken> replaced_access_tokens;

  runtime::Mutex sign_in_lock;
  // Shared by the platform commands and background platform work, exclusive for account changes.
  runtime::RwLock session_lock;

  // The running browser sign-in completion task, at most one; its lock is never taken by the task.
  runtime::Serialized<std::optional<runtime::Task<void>>> login_task;

  // The platform start task's handle, at most one (see start_task.hpp).
  runtime::Locked<std::optional<StartTask>> start_task;

  SetOncePath sign_out_marker;
  std::atomic<bool> sign_out_recorded{false};

  // Set once, before the store is managed, while a debug build uses the local development backend:
  // the platform configuration then comes from this hand-off.
  std::optional<LocalBackendHandoff> local_backend;

  // Makes one platform request exclusive: a Listen session's requests, and the other platform work
  // that must not overlap them, take it around their exchange. It guards no data.
  runtime::Mutex request_lock;

  // The session clock; tests put a settable one in place.
  std::function<SessionInstant()> session_clock;
};

// The monotonic time since the first call in the process (its base is taken once, thread-safe).
SessionInstant session_clock_now();
// The store's clock, or session_clock_now when none is set.
SessionInstant session_now(const PlatformStore& store);
// `at` plus the seconds, saturating at the largest instant.
SessionInstant add_seconds(SessionInstant at, std::uint64_t seconds);

}  // namespace tolvek::platform
