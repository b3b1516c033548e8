#include "diagnostics/report_hooks.hpp"

#include <boost/json.hpp>

#include <deque>
#include <mutex>

#include "diagnostics/scrub.hpp"

namespace tolvek::diagnostics {
namespace {

// Lock order for the whole program: the crash-reporter handle first, then the identity or the journal.
struct HandleSlot {
  std::mutex mutex;
  std::unique_ptr<CrashReporterLink> link;
};

struct Journal {
  std::mutex mutex;
  std::deque<Breadcrumb> entries;
};

struct Identity {
  std::mutex mutex;
  std::optional<std::string> value;
};

HandleSlot& handle_slot() {
  static HandleSlot slot;
  return slot;
}

Journal& journal() {
  static Journal instance;
  return instance;
}

Identity& identity() {
  static Identity instance;
  return instance;
}

}  // namespace

std::optional<ReportEvent> scrub_report_event(const ReportEvent& event) {
  boost::json::value value = report_event_to_json(event);
  scrub_json_value(value);
  auto scrubbed = report_event_from_json(value);
  if (!scrubbed) return std::nullopt;
  return std::move(*scrubbed);
}

Breadcrumb scrub_report_breadcrumb(Breadcrumb breadcrumb) {
  if (breadcrumb.message) breadcrumb.message = scrub_sensitive_text(*breadcrumb.message);
  for (auto& member : breadcrumb.data) {
    if (is_sensitive_key(member.key())) {
      member.value() = filtered_text();
    } else {
      scrub_json_value(member.value());
    }
  }

  // The handle is held across journaling and forwarding, so that a breadcrumb that races with
  // install_crash_reporter_handle is either replayed from the journal or forwarded afterwards,
  // exactly once.
  HandleSlot& slot = handle_slot();
  std::lock_guard handle_lock(slot.mutex);
  {
    Journal& entries = journal();
    std::lock_guard journal_lock(entries.mutex);
    if (entries.entries.size() >= breadcrumb_journal_capacity) entries.entries.pop_front();
    entries.entries.push_back(breadcrumb);
  }
  if (slot.link) slot.link->send_breadcrumb(breadcrumb);
  return breadcrumb;
}

std::vector<Breadcrumb> breadcrumb_journal() {
  Journal& entries = journal();
  std::lock_guard lock(entries.mutex);
  return {entries.entries.begin(), entries.entries.end()};
}

void install_crash_reporter_handle(std::unique_ptr<CrashReporterLink> link) {
  HandleSlot& slot = handle_slot();
  std::lock_guard handle_lock(slot.mutex);
  if (link) {
    {
      Identity& id = identity();
      std::lock_guard identity_lock(id.mutex);
      if (id.value) link->send_user(*id.value);
    }
    Journal& entries = journal();
    std::lock_guard journal_lock(entries.mutex);
    for (const Breadcrumb& breadcrumb : entries.entries) link->send_breadcrumb(breadcrumb);
  }
  slot.link.reset();
  slot.link = std::move(link);
}

std::unique_ptr<CrashReporterLink> take_crash_reporter_handle() {
  HandleSlot& slot = handle_slot();
  std::lock_guard lock(slot.mutex);
  return std::move(slot.link);
}

void set_installation_identity(std::string value) {
  {
    Identity& id = identity();
    std::lock_guard lock(id.mutex);
    if (id.value) return;
    id.value = value;
  }
  // Released before the handle is taken; a replay running meanwhile may also send it, which is harmless.
  HandleSlot& slot = handle_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.link) slot.link->send_user(value);
}

std::optional<std::string> installation_identity() {
  Identity& id = identity();
  std::lock_guard lock(id.mutex);
  return id.value;
}

}  // namespace tolvek::diagnostics
