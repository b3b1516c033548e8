#pragma once
// The application object: managed objects looked up by type, the windows by label, events to all
// windows or one, the paths, the worker and blocking pools, and the bridge's routing of calls.

#include <boost/json/value.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "desktop/channel.hpp"
#include "desktop/command.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "desktop/window.hpp"

namespace tolvek::desktop {

// The origin of the pages: every page of ours is served from it.
inline constexpr std::string_view app_scheme = "tolvek-app";
inline constexpr std::string_view app_origin = "tolvek-app://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";

struct AppOptions {
  // Test builds only: the process was started by WebKitWebDriver.
  bool automation = false;
  std::size_t worker_threads = 0;
  // The process runtime whose workers run the asynchronous commands; it must outlive the App. None:
  // the App runs its own with `worker_threads` workers.
  runtime::Runtime* runtime = nullptr;
};

// A page's subscription through the core: the events of that name reach its channel.
struct EventListener {
  std::uint32_t id = 0;
  std::string event;
  Channel handler;
};

// A framework service ("plugin:<plugin>|<command>"); answered by the handler.
using FrameworkCommand = std::function<void(CommandCall& call)>;

class App {
 public:
  App(config::GeneratedContext context, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const config::GeneratedContext& context() const { return context_; }
  const AppOptions& options() const { return options_; }
  WorkerPool& workers() { return *workers_; }

  // The pool for work that blocks its thread: files, credentials, window creation (which waits for
  // the main loop), probes. Its tasks run on the runtime's blocking threads (named "tolvek-blocking"),
  // apart from the workers, so a full blocking pool never holds up the worker pool's commands.
  // Joined with the worker pool when the App goes.
  WorkerPool& blocking() { return *blocking_; }

  // Managed objects: one per type, registered once with manage() and looked up with managed<T>().
  template <typename T>
  void manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    managed_.emplace(std::type_index(typeid(T)), std::move(object));
  }
  template <typename T>
  std::shared_ptr<T> managed() const {
    std::lock_guard lock(mutex_);
    auto it = managed_.find(std::type_index(typeid(T)));
    return it == managed_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Builds a window on the main thread (waits for it when called elsewhere).
  Result<std::shared_ptr<Window>> create_window(const config::WindowConfig& config);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Events: to every window, or to the window with the label. `source` is the emitting window's
  // label, or "core".
  void emit(std::string_view event, const boost::json::value& payload, std::string_view source = "core");
  void emit_to(std::string_view target, std::string_view event, const boost::json::value& payload,
               std::string_view source = "core");
  // Core-side observers of the events sent to every window (emit), called on the emitting thread.
  using EventObserver = std::function<void(std::string_view event, const boost::json::value& payload)>;
  void observe_events(EventObserver observer);

  // Subscriptions of pages held by the core ("plugin:event|listen"): every emit of the event reaches
  // the channel, and emit_to reaches it when the channel's window is the target. Answers the id.
  std::uint32_t listen(std::string event, Channel handler);
  // False when no such subscription exists.
  bool unlisten(std::string_view event, std::uint32_t id);
  std::size_t listener_count() const;
  // Whether the page now shown in the window holds a subscription to the event. Callable from any
  // thread.
  bool listens(std::string_view window, std::string_view event) const;
  // Drops every subscription of the window's page (its event listeners and its application-event
  // listeners): called when the page is replaced by a new document or its web process has gone, so
  // that no listener outlives the document that made it.
  void drop_page_listeners(std::string_view window);

  // Listeners of application events ("plugin:app|register_listener"), raised by the core with
  // emit_app_event; the payload reaches every channel registered for the event.
  void register_app_listener(std::string event, Channel handler);
  // False when the channel was not registered for the event.
  bool remove_app_listener(std::string_view event, std::uint32_t channel_id, std::string_view window);
  void emit_app_event(std::string_view event, const boost::json::value& payload);

  // The application-data directory ($XDG_DATA_HOME/app.tolvek.desktop); fails when no home directory
  // can be found.
  Result<std::filesystem::path> app_data_dir() const;

  // Routing of bridge calls: the program's commands and the framework's services share one table.
  // A name is registered once; a refused entry fails the whole call, which adds nothing.
  Status add_commands(std::vector<CommandEntry> entries);
  // A framework service, answered at once on the calling thread. Registering a name twice is a fault
  // of the program and throws std::invalid_argument.
  void add_framework_command(std::string name, FrameworkCommand command);
  const CommandTable& commands() const { return commands_; }
  // The permission check of framework services: given the service name ("plugin:window|close") and
  // the calling window's label, an error refuses the call with that text. Without one, every
  // service is allowed.
  using AccessCheck = std::function<Status(std::string_view name, std::string_view window)>;
  void set_access_check(AccessCheck check);
  // Delivers one call: framework services by name, then the program's commands; unknown names are
  // answered with "Command <name> not found".
  void route_call(CommandCall&& call);

  // The per-launch key that proves a call came from our own pages.
  const std::string& ipc_key() const { return ipc_key_; }

  // Opens an address outside the program (links the pages may not navigate to).
  void set_external_opener(std::function<void(const std::string& url)> opener);
  void open_external(const std::string& url);

  // Runs the GTK main loop until exit() is called; answers the exit code.
  int run();
  void exit(int code);

  // Used by the window code.
  void register_window(std::shared_ptr<Window> window);
  void unregister_window(const std::string& label);

 private:
  void drop_listeners_locked(std::string_view window);

  config::GeneratedContext context_;
  AppOptions options_;
  // The pools' runtime when the options lend none; declared before the pools, so it outlives them.
  std::unique_ptr<runtime::Runtime> own_runtime_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> blocking_;
  std::string ipc_key_;
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  CommandTable commands_;
  AccessCheck access_;
  std::vector<EventObserver> observers_;
  std::function<void(const std::string&)> opener_;
  std::uint64_t event_serial_ = 0;
  std::vector<EventListener> listeners_;
  std::uint32_t next_listener_ = 0;
  std::vector<std::pair<std::string, Channel>> app_listeners_;
  int exit_code_ = 0;
};

// The framework services every App has: events ("plugin:event|emit", "plugin:event|emit_to"), the
// current window's operations ("plugin:window|<operation>") and the application's identity
// ("plugin:app|name", "plugin:app|version", "plugin:app|identifier").
void add_core_framework_commands(App& app);

}  // namespace tolvek::desktop
