#pragma once
// Waits (politely) until `condition` holds, for tests of code whose progress has no signal of its
// own; the limit is generous for loaded machines.

#include <chrono>
#include <thread>

namespace tolvek::runtime::test_support {

template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 20000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace tolvek::runtime::test_support
