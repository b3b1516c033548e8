#pragma once
// The platform as the provider commands reach it: each call context holds the session lock shared
// for as long as it lives, so that an account change waits for it.

#include <memory>

#include "providers/platform_access.hpp"

namespace tolvek::platform {

std::shared_ptr<providers::PlatformAccess> make_provider_platform_access();

}  // namespace tolvek::platform
