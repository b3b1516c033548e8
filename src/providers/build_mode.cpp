/*
 * Answers whether the own-key features run in debug mode: a compile-time constant decides, unless
 * a build with test seams has set an override, which is read first on each call.
 */
#include "providers/build_mode.hpp"

#include <atomic>

namespace tolvek::providers {
namespace {

#ifdef TOLVEK_DEBUG_BUILD
constexpr bool kDebugBuild = true;
#else
constexpr bool kDebugBuild = false;
#endif

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
// 0: the build's own mode, 1: release, 2: debug.
std::atomic<int> override_mode{0};
#endif

}  // namespace

bool byok_debug_build() {
#ifdef TOLVEK_PROVIDER_TEST_SEAMS
  if (int mode = override_mode.load(); mode != 0) return mode == 2;
#endif
  return kDebugBuild;
}

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
void set_byok_debug_build_for_testing(std::optional<bool> debug) {
  // No value gives 0 and restores the build's own mode; false gives 1, true gives 2.
  override_mode.store(!debug ? 0 : (*debug ? 2 : 1));
}
#endif

}  // namespace tolvek::providers
