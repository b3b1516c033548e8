#pragma once
// An unnamed thread that nobody joins. Failing to start one ends the process, as a panic would.

#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "diagnostics/log.hpp"

namespace tolvek::app::detail {

template <typename F>
void spawn_detached(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::exception&) {
    diagnostics::write_standard_error_line("failed to spawn thread");
    std::abort();
  }
}

}  // namespace tolvek::app::detail
