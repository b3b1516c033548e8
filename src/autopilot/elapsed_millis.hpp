#pragma once
// Stage timings of a capture analysis, in whole milliseconds.

#include <chrono>
#include <cstdint>

namespace tolvek::autopilot {

inline std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace tolvek::autopilot
