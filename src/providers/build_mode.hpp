#pragma once
// Whether this is a debug build: only a debug build reaches providers with the user's own key.

#include <optional>

namespace tolvek::providers {

bool byok_debug_build();

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
// Lets a test run the release behaviour in a debug build (or the reverse); none restores the build's own.
void set_byok_debug_build_for_testing(std::optional<bool> debug);
#endif

}  // namespace tolvek::providers
