#pragma once
// An unnamed thread that nobody joins. Failing to start one ends the process, as a panic would.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

namespace tolvek::app::detail {

template <typename F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::exception&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace tolvek::app::detail
