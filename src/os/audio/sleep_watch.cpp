/*
 * Turns a D-Bus signal into calls of on_change on a dedicated thread. start() sets up the
 * connection, context, loop and subscription before it launches that thread, and keeps them in a
 * State whose address is also the signal handler's data. Destroying the watch ends the thread
 * first and releases the rest afterwards, so State outlives the running loop.
 */
#include "os/audio/sleep_watch.hpp"

#include <gio/gio.h>

#include <thread>

#include "base/glib_ptr.hpp"

namespace tolvek::os::audio {

struct SleepWatch::State {
  std::function<void(bool)> on_change;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  guint subscription = 0;
  std::thread thread;

  // Also cleans up after a start() that failed early, when the thread is not running and later
  // pointers are still null. The watch must not be destroyed from inside on_change, because the
  // thread cannot join itself.
  ~State() {
    if (thread.joinable()) {
      // Quits from inside the loop: a quit sent before the thread has entered the loop would be lost.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, context);
      g_source_unref(quit);
      thread.join();
    }
    // With the loop's thread joined, no handler can still be using this State.
    if (connection) {
      if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (loop) g_main_loop_unref(loop);
    if (context) g_main_context_unref(context);
  }
};

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  // g_variant_get needs a matching type, so a signal with other arguments is dropped here.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going = FALSE;
  g_variant_get(parameters, "(b)", &going);
  static_cast<SleepWatch::State*>(data)->on_change(going != FALSE);
}

}  // namespace

SleepWatch::SleepWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
SleepWatch::~SleepWatch() = default;

Result<std::unique_ptr<SleepWatch>> SleepWatch::start(std::function<void(bool)> on_change) {
  auto state = std::make_unique<State>();
  state->on_change = std::move(on_change);
  base::glib::ErrorOut error;
  base::glib::String address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
  if (!address) return fail(error ? error.get()->message : "no system bus");
  // A connection of our own, so that its signals are dispatched on our thread's context only.
  state->connection = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out());
  if (!state->connection) return fail(error ? error.get()->message : "the system bus did not answer");
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  // Only logind itself may announce a sleep: the sender is matched by its bus name.
  g_main_context_push_thread_default(state->context);
  // GDBus delivers signals to the context that is the thread's default at the moment of
  // subscribing, hence the push before this call and the pop after it.
  state->subscription = g_dbus_connection_signal_subscribe(
      state->connection, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, state.get(), nullptr);
  g_main_context_pop_thread_default(state->context);
  state->thread = std::thread([loop = state->loop] { g_main_loop_run(loop); });
  // Moving the unique_ptr leaves State at the same address, so the pointer given to the
  // subscription stays valid.
  return std::unique_ptr<SleepWatch>(new SleepWatch(std::move(state)));
}

}  // namespace tolvek::os::audio
