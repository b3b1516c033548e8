/*
 * Keeps one process-wide mutex, built on first use, behind three functions, so that waiting for
 * the lock and asking about it concern the same object.
 */
#include "context/command_frame.hpp"

namespace tolvek::context::detail {
namespace {

runtime::Mutex& context_command_mutex() {
  static runtime::Mutex mutex;
  return mutex;
}

}  // namespace

Awaitable<runtime::SemaphoreGuard> lock_context_commands() { return context_command_mutex().lock(); }

bool context_commands_locked() { return context_command_mutex().locked(); }

std::size_t context_commands_waiting() { return context_command_mutex().waiting(); }

}  // namespace tolvek::context::detail
