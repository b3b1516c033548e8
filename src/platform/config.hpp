#pragma once
// The platform configuration: the "tolvek-platform" section of the generated application
// configuration, checked strictly. It is fixed at build time and read afresh by every platform
// operation; a missing or malformed section makes every platform feature answer
// "PLATFORM_NOT_CONFIGURED" while the program itself runs normally.

#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "platform/local_backend.hpp"
#include "records/platform_config.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// The prefix every publishable key of the hosted backend starts with.
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";

// The section decoded and checked (backend URL, key, redirect address, region, and the redirect's
// scheme among the desktop deep-link schemes); any failure is "PLATFORM_NOT_CONFIGURED".
Result<records::PlatformConfig> platform_config_from_app_config(const config::AppConfig& config);
// The configuration of the local development backend: its address and key from the hand-off, the
// redirect address of the application's own section (or "tolvek://auth/callback"), the region
// "local"; checked as strictly as the built-in one.
Result<records::PlatformConfig> local_platform_config(const config::AppConfig& config,
                                                      const LocalBackendHandoff& handoff);
// The local backend's configuration while a debug build has it selected (see setup_platform_store),
// otherwise the built-in one.
Result<records::PlatformConfig> read_platform_config(const desktop::App& app);
bool platform_is_configured(const desktop::App& app);

}  // namespace tolvek::platform
