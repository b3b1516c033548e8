#include "diagnostics/report_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "diagnostics/report_hooks.hpp"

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

Client& client() {
  static Client instance;
  return instance;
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
}

bool report_client_active() { return client().active.load(std::memory_order_acquire); }

void capture_report_message(ReportScope scope, ReportLevel level, std::string message) {
  if (!report_client_active()) return;
  Client& c = client();
  ReportEvent event;
  std::vector<Breadcrumb> trail;
  {
    std::lock_guard lock(c.mutex);
    if (!c.active.load(std::memory_order_relaxed)) return;
    event.release = c.options.release;
    event.environment = c.options.environment;
    event.user_id = c.user;
    event.tags = c.scope_tags;
    event.contexts = c.scope_contexts;
    trail.assign(c.trail.begin(), c.trail.end());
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
  // report (a full trail would make each report cost milliseconds).
  auto scrubbed = scrub_report_event(event);
  if (!scrubbed) return;
  scrubbed->breadcrumbs = std::move(trail);

  std::lock_guard lock(c.mutex);
  if (!c.active.load(std::memory_order_relaxed)) return;
  if (c.queue.size() >= c.options.max_queued_reports) {
    if (c.queue.empty()) return;
    c.queue.pop_front();
    ++c.dropped;
  }
  c.queue.push_back(std::move(*scrubbed));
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
