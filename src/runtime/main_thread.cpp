#include "runtime/main_thread.hpp"

#include <glib.h>

namespace tolvek::runtime {

namespace {

using Work = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void post_to_main(std::move_only_function<void()> work) {
  // An idle source of default priority: it runs after what the loop already has to do, and
  // sources of equal priority run in the order they were attached.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new Work(std::move(work)), destroy_work);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

MainContextHold::MainContextHold() : held_(g_main_context_acquire(g_main_context_default()) != 0) {}

MainContextHold::~MainContextHold() {
  if (held_) g_main_context_release(g_main_context_default());
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != 0; }

}  // namespace tolvek::runtime
