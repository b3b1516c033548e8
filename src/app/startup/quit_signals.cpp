#include "app/startup/quit_signals.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <utility>

namespace tolvek::app {
namespace {

gboolean on_quit_signal(gpointer data) {
  const auto& quit = *static_cast<const std::function<void()>*>(data);
  if (quit) quit();
  // The watch stays: a second signal while the pages save changes nothing, the exit is already on
  // its way and its own limits end it.
  return G_SOURCE_CONTINUE;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  constexpr std::array<int, 3> signals{SIGTERM, SIGINT, SIGHUP};
  for (std::size_t i = 0; i < signals.size(); ++i) sources_[i] = g_unix_signal_add(signals[i], on_quit_signal, &quit_);
}

QuitSignals::~QuitSignals() {
  for (unsigned id : sources_)
    if (id != 0) g_source_remove(id);
}

}  // namespace tolvek::app
