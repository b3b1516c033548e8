#pragma once
// The platform client's share of start-up: the store with its HTTP client ("setup_platform_store")
// and the handles every later request relies on ("setup_platform_initialize").

#include <functional>
#include <string>

#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::platform {

// Builds the platform client and PlatformStore and registers them, together with the platform
// access the provider commands use and whatever the installed set-up addition registers. Fails only
// when the client cannot be built.
Status setup_platform_store(desktop::App& app);

// What a layer above the platform client registers with the application in the same stage, just after
// the platform's store (the cloud actions' registry of running actions): installed once at start-up,
// before set-up runs. The last one installed replaces the one before; an empty function removes it.
using PlatformSetupAddition = std::function<void(desktop::App&)>;
void install_platform_setup_addition(PlatformSetupAddition addition);

// Stores the process's application handle and sets the sign-out marker path, recording a sign-out
// when a marker is present. An application-data directory that cannot be found leaves the path unset.
Status register_platform_handles(desktop::App& app);

#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// Builds with tests only: a PEM file of authorities the platform client trusts besides the system's.
void set_platform_ca_file_for_testing(std::string path);
#endif

}  // namespace tolvek::platform
