#pragma once
// The system credential store seen as entries addressed by (namespace, name) with text values. The
// real back end is the Secret Service (libsecret); tests may put an in-memory one in its place.

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace tolvek::os {

// Why a back-end operation failed: the platform failed (D-Bus, daemon, I/O), or access was refused
// (a locked collection, a dismissed prompt).
enum class CredentialFailure { platform, refused };

struct CredentialError {
  CredentialFailure kind = CredentialFailure::platform;
  std::string text;
};

template <typename T>
using CredentialResult = Expected<T, CredentialError>;

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // Connects to the store; called once per process before the first entry is opened.
  virtual CredentialResult<void> open() = 0;
  virtual CredentialResult<void> write(const std::string& space, const std::string& name,
                                       const std::string& value) = 0;
  // None when the entry does not exist.
  virtual CredentialResult<std::optional<std::string>> read(const std::string& space,
                                                            const std::string& name) = 0;
  // Removing a missing entry succeeds.
  virtual CredentialResult<void> remove(const std::string& space, const std::string& name) = 0;
};

// The Secret Service back end: one item per entry, with the attributes "service" (the namespace) and
// "account" (the entry name), so that `secret-tool lookup service <ns> account <name>` finds it.
std::unique_ptr<CredentialBackend> make_secret_service_backend();

}  // namespace tolvek::os
