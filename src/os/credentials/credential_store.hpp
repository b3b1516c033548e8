#pragma once
// The three operations on one credential entry (save with read-back verification, read, remove),
// serialised by one process-wide lock so that no two credential-store operations of the process
// overlap. They block: asynchronous callers run them on the blocking pool.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "os/credentials/credential_backend.hpp"

namespace tolvek::os {

Status credential_store_save(const std::string& space, const std::string& name, const std::string& value);
// None when the entry does not exist.
Result<std::optional<std::string>> credential_store_read(const std::string& space, const std::string& name);
// A missing entry is success.
Status credential_store_remove(const std::string& space, const std::string& name);

// The back end is made and opened on the first operation and kept for the rest of the process; a
// failure to open is remembered. Tests put another back end in place before the first operation
// (or after reset_credential_store_for_testing).
void set_credential_backend_factory(std::function<std::unique_ptr<CredentialBackend>()> factory);
void reset_credential_store_for_testing();

// Where removal failures of the platform kind are reported (the diagnostic log once wired in).
void set_credential_removal_reporter(std::function<void(const std::string& name, const std::string& error)> reporter);

}  // namespace tolvek::os
