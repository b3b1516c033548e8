#pragma once
// Turns the default GLib main context on the calling thread until a condition holds or the time is up.
// A 20 ms tick keeps the loop waking so that conditions changed by other threads are seen.

#include <glib.h>

#include <chrono>
#include <functional>

namespace tolvek::test {

inline bool run_main_loop_until(const std::function<bool()>& done,
                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // A condition seen to hold once counts, even if what it reads (what the display shows, say) has
  // moved on by the time the loop stops.
  bool met = false;
  while (!(met = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return met || done();
}

}  // namespace tolvek::test
