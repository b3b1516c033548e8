#pragma once
// The refusal of a cloud action whose files could not be read or written.

#include <string>

#include "base/error_codes.hpp"
#include "base/result.hpp"

namespace tolvek::cloud_actions {

inline Status storage_failure() { return fail(std::string(base::kActionStorageUnavailable)); }

}  // namespace tolvek::cloud_actions
