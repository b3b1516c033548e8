/*
 * Carries events from the core to the pages and calls from the pages to their handlers, and runs
 * the GTK main loop. Events leave as scripts evaluated in the windows, as channel messages and as
 * calls to observers in the core; calls arrive at route_call, which asks the access check about
 * framework services and then runs the table's entry. Windows, listeners, observers and the
 * replaceable callbacks share one mutex. Code that reaches out to them copies what it needs under
 * the lock and acts after releasing it.
 */
#include "desktop/app.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

#include "base/app_paths.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "desktop/channel.hpp"
#include "desktop/executors.hpp"
#include "json/writer.hpp"

namespace tolvek::desktop {
namespace {

boost::json::value event_record(std::string_view event, std::string_view source, std::uint64_t id,
                                const boost::json::value& payload) {
  boost::json::object record;
  record["event"] = event;
  record["source"] = source;
  record["id"] = id;
  record["payload"] = payload;
  return record;
}

// The record's JSON stands in the script as an object literal. The test before the call makes the
// script do nothing on a page where the bridge is not set up.
std::string event_script(const boost::json::value& record) {
  return fmt::format("window.__TOLVEK_BRIDGE__ && window.__TOLVEK_BRIDGE__.event({});", json::serialize(record));
}

std::unique_ptr<runtime::Runtime> make_own_runtime(const AppOptions& options) {
  // With a lent runtime this stays null, and the constructor builds both pools on the lent one;
  // own_runtime_ is dereferenced only when none was lent.
  if (options.runtime) return nullptr;
  return std::make_unique<runtime::Runtime>(runtime::RuntimeOptions{.workers = options.worker_threads});
}

// 32 random bytes as 64 lower-case hex digits. Without a working system generator no secure key can
// be made: the key stays empty, and an empty key refuses every call.
std::string new_ipc_key() {
  auto bytes = base::random_bytes(32);
  return bytes ? base::hex_encode(*bytes) : std::string();
}

}  // namespace

App::App(config::GeneratedContext context, AppOptions options)
    : context_(std::move(context)),
      options_(options),
      own_runtime_(make_own_runtime(options)),
      workers_(std::make_unique<WorkerPool>(options.runtime ? *options.runtime : *own_runtime_)),
      blocking_(std::make_unique<WorkerPool>((options.runtime ? *options.runtime : *own_runtime_).blocking_executor())),
      ipc_key_(new_ipc_key()) {}

App::~App() {
  // The program is going: coroutine tasks still waiting (a command queued for a lock) are cancelled,
  // so that they leave their queues and answer instead of starting work now. A task's work that has
  // begun (a job on the blocking pool) runs to its end.
  workers_->cancel_tasks();
  // Spares are made on the main thread only, by the program once its workspace is shown.
  if (on_main_thread()) drop_spare_web_view(*this);
  // A worker task may start blocking work and a blocking task may hand work back to the workers:
  // both pools are joined until neither has anything left. Each join serves the main context when
  // no loop does, because tasks of either pool may wait for the main thread.
  while (!workers_->idle() || !blocking_->idle()) {
    workers_->join();
    blocking_->join();
  }
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // The shared pointer handed out keeps the window object alive for the caller even if it is
  // unregistered right after the lock is released.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : windows_) out.push_back(label);
  return out;
}

void App::register_window(std::shared_ptr<Window> window) {
  std::lock_guard lock(mutex_);
  // The move here is only a cast: the pointer is emptied inside the assignment, after label() has
  // given the key. A window already registered under that label is replaced.
  windows_[window->label()] = std::move(window);
}

void App::unregister_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
  // A closed page's subscriptions can never be answered again.
  drop_listeners_locked(label);
}

void App::drop_page_listeners(std::string_view window) {
  std::lock_guard lock(mutex_);
  drop_listeners_locked(window);
}

// The caller must hold mutex_; locking it again here would deadlock, as it is not recursive.
void App::drop_listeners_locked(std::string_view window) {
  std::erase_if(listeners_, [&](const EventListener& l) { return l.handler.window == window; });
  std::erase_if(app_listeners_, [&](const auto& l) { return l.second.window == window; });
}

bool App::listens(std::string_view window, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [&](const EventListener& l) { return l.event == event && l.handler.window == window; });
}

std::uint32_t App::listen(std::string event, Channel handler) {
  std::lock_guard lock(mutex_);
  // Counted up before use, so the first subscription gets 1. The ids are shared by all events and
  // windows.
  const std::uint32_t id = ++next_listener_;
  listeners_.push_back({id, std::move(event), std::move(handler)});
  return id;
}

bool App::unlisten(std::string_view event, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  // Both must match: an id given for one event does not remove anything when it comes with another
  // event's name.
  return std::erase_if(listeners_, [&](const EventListener& l) { return l.id == id && l.event == event; }) > 0;
}

std::size_t App::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void App::register_app_listener(std::string event, Channel handler) {
  std::lock_guard lock(mutex_);
  app_listeners_.emplace_back(std::move(event), std::move(handler));
}

bool App::remove_app_listener(std::string_view event, std::uint32_t channel_id, std::string_view window) {
  std::lock_guard lock(mutex_);
  return std::erase_if(app_listeners_, [&](const auto& l) {
           return l.first == event && l.second.id == channel_id && l.second.window == window;
         }) > 0;
}

void App::emit_app_event(std::string_view event, const boost::json::value& payload) {
  // Channel::send looks its window up through App::window, which locks mutex_. Sending from inside
  // the locked block would deadlock, so the matching channels are copied out first.
  std::vector<Channel> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, channel] : app_listeners_)
      if (name == event) targets.push_back(channel);
  }
  for (const auto& channel : targets) channel.send(payload);
}

void App::emit(std::string_view event, const boost::json::value& payload, std::string_view source) {
  std::vector<std::shared_ptr<Window>> targets;
  std::vector<EventObserver> observers;
  std::vector<Channel> channels;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // The serial is taken under the same lock as the copies, and emit_to counts with it too. Two
    // threads that emit at once get different ids, but their deliveries may interleave, since
    // those happen after the lock is released.
    id = ++event_serial_;
    for (const auto& [_, window] : windows_) targets.push_back(window);
    observers = observers_;
    for (const auto& l : listeners_)
      if (l.event == event) channels.push_back(l.handler);
  }
  const auto record = event_record(event, source, id, payload);
  // Serialised once and reused for every window.
  const std::string script = event_script(record);
  for (const auto& window : targets) window->evaluate_script(script);
  for (const auto& channel : channels) channel.send(record);
  // Observers get the bare payload, without the record's source and id. They run without the lock,
  // so they may call back into the App.
  for (const auto& observer : observers) observer(event, payload);
}

void App::observe_events(EventObserver observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(std::move(observer));
}

void App::emit_to(std::string_view target, std::string_view event, const boost::json::value& payload,
                  std::string_view source) {
  std::shared_ptr<Window> window;
  std::vector<Channel> channels;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++event_serial_;
    // An unknown label is no error: no window is found and no script is run, though the serial has
    // still moved on. Observers are not told of targeted events.
    if (auto it = windows_.find(target); it != windows_.end()) window = it->second;
    for (const auto& l : listeners_)
      if (l.event == event && l.handler.window == target) channels.push_back(l.handler);
  }
  const auto record = event_record(event, source, id, payload);
  if (window) window->evaluate_script(event_script(record));
  for (const auto& channel : channels) channel.send(record);
}

Result<std::filesystem::path> App::app_data_dir() const { return base::app_data_dir(); }

Status App::add_commands(std::vector<CommandEntry> entries) {
  // All entries are checked before the first is added, against the table and against each other.
  // For a batch named a, b, a, the first entry meets the third, which has the same name at another
  // address, and the batch is refused with the table unchanged.
  for (const auto& entry : entries) {
    if (commands_.find(entry.name)) return fail(fmt::format("the command {} is registered twice", entry.name));
    for (const auto& other : entries)
      if (&other != &entry && other.name == entry.name)
        return fail(fmt::format("the command {} is registered twice", entry.name));
  }
  for (auto& entry : entries) TRY(commands_.add(std::move(entry)));
  return {};
}

void App::add_framework_command(std::string name, FrameworkCommand command) {
  CommandEntry entry;
  entry.name = name;
  entry.run = RunKind::sync;
  entry.body = std::move(command);
  if (Status added = commands_.add(std::move(entry)); !added) throw std::invalid_argument(added.error());
}

void App::set_access_check(AccessCheck check) {
  std::lock_guard lock(mutex_);
  access_ = std::move(check);
}

void App::route_call(CommandCall&& call) {
  AccessCheck access;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the check runs without the lock and may itself use the App.
    access = access_;
  }
  // Only names beginning with "plugin:" are checked; the program's own commands go straight to the
  // lookup. The check comes first, so a refused name is answered with the check's text even if no
  // such service exists. A call without a window label is checked with an empty one.
  if (call.name.starts_with("plugin:") && access) {
    if (Status allowed = access(call.name, call.window.value_or(std::string{})); !allowed)
      return call.reply.fail(allowed.error());
  }
  const CommandEntry* entry = commands_.find(call.name);
  if (!entry) return call.reply.fail(command_not_found(call.name));
  run_command(*entry, *workers_, std::move(call));
}

void App::set_external_opener(std::function<void(const std::string&)> opener) {
  std::lock_guard lock(mutex_);
  opener_ = std::move(opener);
}

void App::open_external(const std::string& url) {
  std::function<void(const std::string&)> opener;
  {
    std::lock_guard lock(mutex_);
    opener = opener_;
  }
  // Without an opener the address is dropped silently. The copy is called after the lock is
  // released, so a slow opener does not hold up other users of the App.
  if (opener) opener(url);
}

int App::run() {
  // The thread that calls run() becomes the main thread, and must be marked before the loop starts
  // serving work meant for it.
  mark_main_thread();
  gtk_main();
  return exit_code_;
}

void App::exit(int code) {
  // Posted to the main thread, so that exit_code_ is written where run() reads it and the loop is
  // quit from its own thread. The code is set before the quit, because run() returns it once the
  // loop ends. When no loop is running, only the code is kept.
  post_to_main([this, code] {
    exit_code_ = code;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool Channel::send(const boost::json::value& message) const {
  if (!app) return false;
  // The window is looked up by label at each send, so a channel that outlives its window answers
  // false. The page is passed along too, as the window may by now show another document than the
  // one that made the channel.
  auto target = app->window(window);
  if (!target) return false;
  return target->evaluate_script_on_page(
      page, fmt::format("window.__TOLVEK_BRIDGE__ && window.__TOLVEK_BRIDGE__.channel({}, {});", id,
                        json::serialize(message)));
}

}  // namespace tolvek::desktop
