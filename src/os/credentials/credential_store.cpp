/*
 * Saves, reads and removes text credentials through one process-wide back end, made and opened by
 * the first call that needs it. Each operation holds the same lock throughout, gets the back end
 * from open_backend and answers a failure with a fixed text. The back end's own error text goes
 * only to the removal reporter.
 */
#include "os/credentials/credential_store.hpp"

#include <mutex>

#include "base/secure_wipe.hpp"

namespace tolvek::os {
namespace {

struct StoreState {
  std::mutex lock;  // held from before an entry is opened until its result is known
  std::function<std::unique_ptr<CredentialBackend>()> factory = make_secret_service_backend;
  std::unique_ptr<CredentialBackend> backend;
  bool opened = false;
  bool open_failed = false;
  std::function<void(const std::string&, const std::string&)> removal_reporter;
};

StoreState& state() {
  static StoreState instance;
  return instance;
}

constexpr const char* kUnavailable = "System credential storage is unavailable";

// Opens the back end on first use (the caller holds the lock); a failure stays remembered.
CredentialBackend* open_backend(StoreState& s) {
  // After a failed opening each call is refused here without another attempt, until a new factory
  // is set.
  if (s.open_failed) return nullptr;
  if (!s.opened) {
    // An empty factory counts as a failed opening, so the store is then reported as unavailable.
    s.backend = s.factory ? s.factory() : nullptr;
    if (!s.backend || !s.backend->open()) {
      s.open_failed = true;
      s.backend.reset();
      return nullptr;
    }
    s.opened = true;
  }
  return s.backend.get();
}

}  // namespace

Status credential_store_save(const std::string& space, const std::string& name, const std::string& value) {
  StoreState& s = state();
  std::lock_guard guard(s.lock);
  CredentialBackend* backend = open_backend(s);
  if (!backend) return fail(kUnavailable);
  if (!backend->write(space, name, value)) return fail("Could not save the system credential");
  // A write counts as saved only once the same value has been read back. The entry is not removed
  // when this check fails, so a failure from here on does not mean that nothing was stored.
  auto back = backend->read(space, name);
  if (!back || !back->has_value()) return fail("Could not verify the saved credential");
  // Compared before the wipe, which destroys the copy.
  const bool same = **back == value;
  // The value read back is a second copy of the secret: gone before the answer is.
  base::secure_wipe(**back);
  if (!same) return fail("System credential verification failed");
  return {};
}

Result<std::optional<std::string>> credential_store_read(const std::string& space, const std::string& name) {
  StoreState& s = state();
  std::lock_guard guard(s.lock);
  CredentialBackend* backend = open_backend(s);
  if (!backend) return fail(kUnavailable);
  auto value = backend->read(space, name);
  if (!value) return fail("Could not read the system credential storage");
  // A missing entry is a success holding an empty optional; only a failed read is an error.
  return std::move(*value);
}

Status credential_store_remove(const std::string& space, const std::string& name) {
  StoreState& s = state();
  std::lock_guard guard(s.lock);
  CredentialBackend* backend = open_backend(s);
  if (!backend) return fail(kUnavailable);
  auto removed = backend->remove(space, name);
  if (!removed) {
    // Refused access is not reported, only platform failures. The reporter runs with the lock
    // held, so it must not call back into the store: the mutex is not recursive.
    if (removed.error().kind == CredentialFailure::platform && s.removal_reporter) {
      s.removal_reporter(name, removed.error().text);
    }
    return fail("Could not remove the system credential");
  }
  return {};
}

void set_credential_backend_factory(std::function<std::unique_ptr<CredentialBackend>()> factory) {
  StoreState& s = state();
  std::lock_guard guard(s.lock);
  s.factory = std::move(factory);
  // Dropping the old back end and both flags makes the next operation open a new one, even after a
  // remembered failure.
  s.backend.reset();
  s.opened = false;
  s.open_failed = false;
}

// The removal reporter is left as it was set.
void reset_credential_store_for_testing() { set_credential_backend_factory(make_secret_service_backend); }

void set_credential_removal_reporter(std::function<void(const std::string&, const std::string&)> reporter) {
  StoreState& s = state();
  std::lock_guard guard(s.lock);
  s.removal_reporter = std::move(reporter);
}

}  // namespace tolvek::os
