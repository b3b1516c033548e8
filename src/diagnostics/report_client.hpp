#pragma once
// The process's crash-report client as the rest of the program sees it: bound or not, enabled or
// not, its breadcrumb trail and the reports waiting to be sent. Everything it holds has passed the
// scrubbing hooks; the sender (the crash-reporting transport) drains the queue.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/report_records.hpp"
#include "diagnostics/report_session.hpp"

namespace tolvek::diagnostics {

struct ReportClientOptions {
  std::string release;
  std::string environment;
  bool enabled = true;
  std::size_t max_breadcrumbs = 1000;
  std::size_t max_queued_reports = 100;  // the oldest queued report goes first
  // Reports of level error and above carry the reporting thread's stack and the loaded modules.
  bool attach_stack_traces = true;
};

// Binds the process's client (replacing one bound before, with an empty trail, queue and user).
void bind_report_client(ReportClientOptions options);
void unbind_report_client();

// A client is bound and enabled. Cheap: one atomic load.
bool report_client_active();

// The scope of one report: tags, fingerprint and contexts that belong to it alone.
struct ReportScope {
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::string> fingerprint;
  boost::json::object contexts;
};

// Builds the event (with the trail and the user, and at level error or above the calling thread's
// stack and the loaded modules, unless the scope's "exception" context brings frames of its own),
// scrubs it and queues it. Nothing when not active.
void capture_report_message(ReportScope scope, ReportLevel level, std::string message);

// Passes the breadcrumb through the before-breadcrumb hook and adds it to the trail. Nothing when not
// active.
void add_report_breadcrumb(Breadcrumb breadcrumb);

// The user of the client's scope (the installation identity).
void set_report_user(std::string id);

// A tag and a context of the process-wide scope, carried by every later report; a report's own scope
// wins where it sets the same tag or context. Replaced when set again; cleared when the client is
// bound afresh.
void set_report_scope_tag(std::string key, std::string value);
void set_report_scope_context(std::string name, boost::json::object context);

// The reports waiting to be sent, oldest first; the queue is empty afterwards.
std::vector<ReportEvent> take_queued_reports();

// Gives back reports that a flush took but could not deliver, oldest first: they go in front of the
// ones queued since, and the queue's cap then drops the oldest first (counted as dropped).
void return_queued_reports(std::vector<ReportEvent> events);

// The release-health session of the run (the application process only). Starting it again while one
// is open changes nothing; every error-level report counts one error of an open session; ending it
// fixes its status, and nothing changes it afterwards. Nothing of it while no client is active.
void start_report_session();
void end_report_session(SessionStatus status);

// The session as the next update would carry it (with the installation identity, once known), while
// the service has not had this state yet. `version` tells session_update_sent which state went out.
struct SessionUpdate {
  ReportSession session;
  std::uint64_t version = 0;
};
std::optional<SessionUpdate> pending_session_update();
// The update of that version is done with (delivered, or refused for good): later updates are no
// longer the first, and the state is no longer pending unless it changed since.
void session_update_sent(std::uint64_t version);

// Told of the session whenever it changes (and once, when set, of an open one), under the client's
// lock, in order: it must not call the client. One observer per process; null removes it.
using SessionObserver = void (*)(const ReportSession& session);
void observe_report_session(SessionObserver observer);

// The client's current trail, oldest first.
std::vector<Breadcrumb> report_breadcrumb_trail();

// Reports dropped because the queue was full, since the client was bound.
std::size_t dropped_report_count();

}  // namespace tolvek::diagnostics
