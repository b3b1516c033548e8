#pragma once
// Elapsed times as the diagnostics report them: whole seconds, none for a time that ran backwards.

#include <chrono>
#include <cstdint>

namespace tolvek::diagnostics {

inline std::uint64_t whole_seconds(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
}

}  // namespace tolvek::diagnostics
