/*
 * Decides at start-up whether the program can show a window, and ends the process with an
 * explanation when it cannot. The two ensure functions turn the result of a probe into one
 * RuntimeProblem alternative and pass it to the reporting function, which does not return. That
 * function has the same problem rendered as a summary, a standard-error line and a dialog text.
 * The most recent web-view error is held in a mutex-guarded slot shared by the whole process and
 * is added to the crash report. GTK must be initialised before a dialog can be shown.
 */
#include "app/startup/webview_runtime_check.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "desktop/window.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/log.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::app {
namespace {

std::mutex& error_mutex() {
  static std::mutex m;
  return m;
}
// Built on first use, so it works whatever the order of static initialisation. Hold error_mutex()
// while touching the returned reference.
std::optional<std::string>& error_slot() {
  static std::optional<std::string> slot;
  return slot;
}

// The field text in double quotation marks, with quotation marks, backslashes and controls escaped.
std::string quoted_field(std::string_view text) {
  std::string out = "\"";
  // Bytes are read as unsigned: with a signed char, a UTF-8 byte such as 0xC3 would be negative,
  // pass the test for controls below and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string webview_problem_summary(const RuntimeProblem& problem) {
  // std::visit needs an overload for each alternative, so a new RuntimeProblem alternative fails
  // to compile until it is handled here and in the two functions below.
  struct {
    std::string operator()(const RuntimeMissing&) const { return "WebKitGTK could not create a web view"; }
    std::string operator()(const RuntimeUnavailable&) const { return "WebKitGTK became unavailable during launch"; }
    std::string operator()(const RuntimeUnusable&) const { return "WebKitGTK could not create the main window"; }
  } summary;
  return std::visit(summary, problem);
}

std::string webview_problem_line(const RuntimeProblem& problem) {
  struct {
    std::string operator()(const RuntimeMissing& p) const { return "Missing { error: " + quoted_field(p.error) + " }"; }
    std::string operator()(const RuntimeUnavailable& p) const {
      return "Unavailable { error: " + quoted_field(p.error) + " }";
    }
    std::string operator()(const RuntimeUnusable& p) const {
      return "Unusable { version: " + quoted_field(p.version) + " }";
    }
  } render;
  // For a RuntimeUnusable with version 1.2.3 this gives: WebKitGTK could not create the main
  // window: Unusable { version: "1.2.3" }
  return webview_problem_summary(problem) + ": " + std::visit(render, problem);
}

std::string webview_problem_message(const RuntimeProblem& problem) {
  const std::string package = webview_runtime_package;
  struct {
    // A local struct cannot use the enclosing function's automatic variables, so the package name
    // comes in as a member. The reference stays valid because the visit finishes before the
    // function returns.
    const std::string& package;
    std::string operator()(const RuntimeMissing&) const {
      return "Tolvek could not start WebKitGTK, which it needs to show its window.\n\nInstall the package " +
             package + " (sudo apt install " + package + "), then open Tolvek again.";
    }
    std::string operator()(const RuntimeUnavailable&) const {
      return "Tolvek could not find WebKitGTK, which it needs to show its window.\n\nInstall or reinstall the "
             "package " +
             package + ", then open Tolvek again.";
    }
    std::string operator()(const RuntimeUnusable& p) const {
      return "Tolvek could not start WebKitGTK " + p.version + ".\n\nUpdate or reinstall the package " + package +
             ", then open Tolvek again.";
    }
  } message{package};
  return std::visit(message, problem);
}

void record_webview_error(std::string message) {
  // Printed first, because the move below gives the text away, and outside the lock, so that slow
  // output does not hold up a reader.
  diagnostics::write_standard_error_line(message);
  std::lock_guard lock(error_mutex());
  error_slot() = std::move(message);
}

std::optional<std::string> last_webview_error() {
  std::lock_guard lock(error_mutex());
  // Returns a copy made under the lock, so a later error cannot change what the caller holds.
  return error_slot();
}

RuntimeProbe probe_webview_runtime() {
  RuntimeProbe probe;
#ifdef TOLVEK_TEST_AUTOMATION
  // Test builds can play a system whose web-view runtime is broken.
  if (const char* forced = std::getenv("TOLVEK_TEST_WEBVIEW_FAILURE"); forced && *forced) {
    // The variable's text becomes the probe's error and no web view is tried; an empty variable
    // counts as unset.
    probe.error = forced;
    return probe;
  }
#endif
  if (Status made = desktop::probe_web_view(); !made) {
    probe.error = made.error();
    return probe;
  }
  probe.usable = true;
  probe.version = webview_runtime_version();
  return probe;
}

std::string webview_runtime_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void report_webview_unavailable_and_exit(const RuntimeProblem& problem) {
  const auto window_error = last_webview_error();
  diagnostics::write_standard_error_line(webview_problem_line(problem));

  boost::json::object properties;
  const auto* unusable = std::get_if<RuntimeUnusable>(&problem);
  // Each problem fills one of two properties: RuntimeUnusable gives a version and a null lookup
  // error, the other two give the reverse. Both branches are spelled as JSON values because the
  // conditional operator needs a common type.
  properties["runtimeVersion"] = unusable ? boost::json::value(unusable->version) : boost::json::value(nullptr);
  if (const auto* missing = std::get_if<RuntimeMissing>(&problem)) properties["runtimeLookupError"] = missing->error;
  else if (const auto* gone = std::get_if<RuntimeUnavailable>(&problem)) properties["runtimeLookupError"] = gone->error;
  else properties["runtimeLookupError"] = nullptr;
  properties["windowError"] = window_error ? boost::json::value(*window_error) : boost::json::value(nullptr);
  properties["installerNote"] = nullptr;
  properties["osBuild"] = nullptr;
  diagnostics::capture_operation_event("webview_unavailable", webview_problem_summary(problem), std::move(properties));
  // The process ends without closing the report client, and a user may leave the dialog open for
  // long: the report goes out now, within the flush's bound, before the dialog is shown.
  diagnostics::flush_crash_reports();

  // The function takes a printf format, so the text goes through "%s"; a percent sign in it would
  // otherwise be read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             webview_problem_message(problem).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Tolvek can't start");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Runs its own nested main loop until the user answers, so the application's loop need not be
  // running.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered standard
  // output is written out by hand.
  std::fflush(stdout);
  std::_Exit(1);
}

void ensure_webview_runtime() {
  RuntimeProbe probe = probe_webview_runtime();
  if (probe.usable) return;
  report_webview_unavailable_and_exit(RuntimeMissing{probe.error});
}

void ensure_main_window_or_exit(const std::shared_ptr<desktop::Window>& main) {
  if (main) return;
  // A second probe tells the two causes apart: if a web view can still be made, the fault lies
  // with the window (RuntimeUnusable), otherwise with the runtime (RuntimeUnavailable). The first
  // report does not return, so the last line runs only after a failed probe.
  RuntimeProbe probe = probe_webview_runtime();
  if (probe.usable) report_webview_unavailable_and_exit(RuntimeUnusable{probe.version});
  report_webview_unavailable_and_exit(RuntimeUnavailable{probe.error});
}

}  // namespace tolvek::app
