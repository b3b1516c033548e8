#include "diagnostics/report_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "base/uuid.hpp"
#include "diagnostics/report_hooks.hpp"
#include "diagnostics/report_stack.hpp"
#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {
namespace {

// The client mutex is never held while a hook runs, so it stays out of the hooks' lock order.
struct Client {
  std::mutex mutex;
  std::atomic<bool> active{false};
  bool bound = false;
  ReportClientOptions options;
  std::deque<Breadcrumb> trail;
  std::deque<ReportEvent> queue;
  std::optional<std::string> user;
  std::vector<std::pair<std::string, std::string>> scope_tags;
  boost::json::object scope_contexts;
  std::size_t dropped = 0;
  std::optional<ReportSession> session;
  std::uint64_t session_version = 0;  // counts the session's changes
  std::uint64_t session_sent = 0;     // the version the service has had (0: none)
  SessionObserver session_observer = nullptr;
};

// The process-wide tags first, then the report's own, which replace a process-wide one of the
// same key in place.
void merge_tags(std::vector<std::pair<std::string, std::string>>& into,
                std::vector<std::pair<std::string, std::string>> own) {
  for (auto& tag : own) {
    auto same = std::find_if(into.begin(), into.end(), [&](const auto& t) { return t.first == tag.first; });
    if (same != into.end()) {
      same->second = std::move(tag.second);
    } else {
      into.push_back(std::move(tag));
    }
  }
}

// A report that brings frames of its own (a page's exception, whose frames the page bridge puts
// under the "exception" context) keeps those: the thread that passes it on says nothing about it.
bool has_own_stack(const ReportScope& scope) {
  const boost::json::value* exception = scope.contexts.if_contains("exception");
  const boost::json::value* frames = exception && exception->is_object() ? exception->get_object().if_contains("frames") : nullptr;
  return frames && frames->is_array() && !frames->get_array().empty();
}

Client& client() {
  static Client instance;
  return instance;
}

// With the client's mutex held.
void session_changed(Client& c) {
  ++c.session_version;
  if (c.session_observer && c.session) c.session_observer(*c.session);
}

void clear_session(Client& c) {
  c.session.reset();
  c.session_version = 0;
  c.session_sent = 0;
}

// With the client's mutex held: the oldest reports go until the queue fits its cap.
void trim_queue(Client& c) {
  while (c.queue.size() > c.options.max_queued_reports) {
    c.queue.pop_front();
    ++c.dropped;
  }
}

}  // namespace

void bind_report_client(ReportClientOptions options) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.bound = true;
  c.options = std::move(options);
  c.trail.clear();
  c.queue.clear();
  c.user.reset();
  c.scope_tags.clear();
  c.scope_contexts.clear();
  c.dropped = 0;
  clear_session(c);
  c.active.store(c.options.enabled, std::memory_order_release);
}

void unbind_report_client() {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.bound = false;
  c.active.store(false, std::memory_order_release);
  c.trail.clear();
  c.queue.clear();
  c.user.reset();
  c.scope_tags.clear();
  c.scope_contexts.clear();
  clear_session(c);
}

bool report_client_active() { return client().active.load(std::memory_order_acquire); }

void capture_report_message(ReportScope scope, ReportLevel level, std::string message) {
  if (!report_client_active()) return;
  Client& c = client();
  ReportEvent event;
  std::vector<Breadcrumb> trail;
  bool with_stack = false;
  {
    std::lock_guard lock(c.mutex);
    if (!c.active.load(std::memory_order_relaxed)) return;
    event.release = c.options.release;
    event.environment = c.options.environment;
    event.user_id = c.user;
    event.tags = c.scope_tags;
    event.contexts = c.scope_contexts;
    trail.assign(c.trail.begin(), c.trail.end());
    with_stack = c.options.attach_stack_traces && level >= ReportLevel::error && !has_own_stack(scope);
  }
  // The stack is the reporting thread's, from here outwards. Its module paths are scrubbed with the
  // rest of the event.
  if (with_stack) {
    event.thread = current_thread_stack();
    event.debug_images = loaded_debug_images();
  }
  event.event_id = new_event_id();
  event.timestamp = report_now();
  event.level = level;
  event.message = std::move(message);
  merge_tags(event.tags, std::move(scope.tags));
  event.fingerprint = std::move(scope.fingerprint);
  for (auto& context : scope.contexts) event.contexts[context.key()] = std::move(context.value());

  // Every trail entry has already passed the breadcrumb hook, which applies the same rules, so the
  // trail joins the event after the event's own scrubbing instead of being scrubbed again with every
  // report (a full trail would make each report cost milliseconds). Only the secrets held now are
  // looked for again: an entry recorded before one of them was held still carries it.
  auto scrubbed = scrub_report_event(event);
  if (!scrubbed) return;
  if (const KnownSecretsSnapshot held; !held.empty()) {
    for (Breadcrumb& breadcrumb : trail) {
      if (breadcrumb.message) held.remove_from(*breadcrumb.message);
      for (auto& member : breadcrumb.data) held.remove_from(member.value());
    }
  }
  scrubbed->breadcrumbs = std::move(trail);

  std::lock_guard lock(c.mutex);
  if (!c.active.load(std::memory_order_relaxed)) return;
  if (c.session && c.session->status == SessionStatus::ok && level >= ReportLevel::error) {
    ++c.session->errors;
    c.session->timestamp = report_now();
    session_changed(c);
  }
  if (c.options.max_queued_reports == 0) {
    ++c.dropped;
    return;
  }
  c.queue.push_back(std::move(*scrubbed));
  trim_queue(c);
}

void add_report_breadcrumb(Breadcrumb breadcrumb) {
  if (!report_client_active()) return;
  Breadcrumb scrubbed = scrub_report_breadcrumb(std::move(breadcrumb));
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.active.load(std::memory_order_relaxed) || c.options.max_breadcrumbs == 0) return;
  while (c.trail.size() >= c.options.max_breadcrumbs) c.trail.pop_front();
  c.trail.push_back(std::move(scrubbed));
}

void set_report_user(std::string id) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.user = std::move(id);
}

void set_report_scope_tag(std::string key, std::string value) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  merge_tags(c.scope_tags, {{std::move(key), std::move(value)}});
}

void set_report_scope_context(std::string name, boost::json::object context) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.scope_contexts[name] = std::move(context);
}

std::vector<ReportEvent> take_queued_reports() {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  std::vector<ReportEvent> out(std::make_move_iterator(c.queue.begin()), std::make_move_iterator(c.queue.end()));
  c.queue.clear();
  return out;
}

void return_queued_reports(std::vector<ReportEvent> events) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.active.load(std::memory_order_relaxed)) return;
  c.queue.insert(c.queue.begin(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
  trim_queue(c);
}

void start_report_session() {
  if (!report_client_active()) return;
  auto sid = base::new_uuid_v4_string();
  if (!sid) return;  // no randomness: no session, rather than one whose id may repeat
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.active.load(std::memory_order_relaxed) || c.session) return;
  ReportSession session;
  session.sid = std::move(*sid);
  session.started = report_now();
  session.timestamp = session.started;
  session.release = c.options.release;
  session.environment = c.options.environment;
  c.session = std::move(session);
  session_changed(c);
}

void end_report_session(SessionStatus status) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.session || c.session->status != SessionStatus::ok) return;
  c.session->status = status;
  c.session->timestamp = report_now();
  session_changed(c);
}

std::optional<SessionUpdate> pending_session_update() {
  // Read before the client's lock: the identity has a lock of its own, never taken inside this one.
  const std::optional<std::string> identity = installation_identity();
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.session || c.session_sent == c.session_version) return std::nullopt;
  SessionUpdate update{*c.session, c.session_version};
  if (!update.session.did) update.session.did = identity;
  return update;
}

void session_update_sent(std::uint64_t version) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  if (!c.session || version == 0 || version > c.session_version || version <= c.session_sent) return;
  c.session_sent = version;
  if (c.session->init) {
    // The next update is no longer the first; that is no news for the service by itself.
    c.session->init = false;
    const bool unchanged = c.session_sent == c.session_version;
    session_changed(c);
    if (unchanged) c.session_sent = c.session_version;
  }
}

void observe_report_session(SessionObserver observer) {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  c.session_observer = observer;
  if (observer && c.session) observer(*c.session);
}

std::vector<Breadcrumb> report_breadcrumb_trail() {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  return {c.trail.begin(), c.trail.end()};
}

std::size_t dropped_report_count() {
  Client& c = client();
  std::lock_guard lock(c.mutex);
  return c.dropped;
}

}  // namespace tolvek::diagnostics
