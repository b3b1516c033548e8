/*
 * Turns crash data sent by pages into reports and breadcrumbs for the diagnostics client. An
 * envelope is split into items, each event item is converted to a report, and the reports go to
 * the sink after the whole envelope has been converted, so one bad event means none of them is
 * delivered. Breadcrumbs take a shorter path: defaults are filled in and the result is handed over
 * at once. Both commands share one sink, and an empty callback in it drops the data while the page
 * still gets a success reply.
 */
#include "desktop/plugins/crash_report_bridge.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <charconv>
#include <memory>

#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {
namespace {

namespace bj = boost::json;

constexpr std::size_t max_frames = 50;

// The caller's `what` names the offending part in the error text. Arrays, numbers and other valid
// JSON are refused as well, since callers look up keys straight away.
Result<bj::object> header_line(std::string_view line, std::string_view what) {
  boost::system::error_code ec;
  bj::value value = bj::parse(line, ec);
  if (ec || !value.is_object()) return fail(fmt::format("Could not read the crash-report envelope: the {} is not a JSON object", what));
  return std::move(value.as_object());
}

// Strings are taken as they are, because serializing them would add quotes; other values become
// their JSON text, such as 42 to "42" and true to "true".
std::string text_of(const bj::value& value) {
  return value.is_string() ? std::string(value.get_string()) : bj::serialize(value);
}

// The first usable text wins: `message` as a string, then its `formatted` and `message` members,
// then `logentry.message`. Empty strings under `message` are passed over. An empty result makes
// page_report fall back on the exception.
std::string message_of(const bj::object& event) {
  if (const auto* message = event.if_contains("message")) {
    if (message->is_string() && !message->get_string().empty()) return std::string(message->get_string());
    if (const auto* object = message->if_object())
      for (auto key : {"formatted", "message"})
        if (const auto* text = object->if_contains(key); text && text->is_string() && !text->get_string().empty())
          return std::string(text->get_string());
  }
  if (const auto* logentry = event.if_contains("logentry"); logentry && logentry->is_object())
    if (const auto* text = logentry->as_object().if_contains("message"); text && text->is_string())
      return std::string(text->get_string());
  return {};
}

// The innermost exception (the last of the list is the one that was thrown).
const bj::object* exception_of(const bj::object& event) {
  // The result points into the event, which must outlive it. It is null when the list is missing
  // or empty, or when its last element is not an object.
  const auto* exception = event.if_contains("exception");
  if (!exception || !exception->is_object()) return nullptr;
  const auto* values = exception->as_object().if_contains("values");
  if (!values || !values->is_array() || values->as_array().empty()) return nullptr;
  return values->as_array().back().if_object();
}

// Type and value are copied only when they are strings, and page_report relies on this when it
// reads them back as strings without a check.
bj::object exception_context(const bj::object& exception) {
  bj::object out;
  if (const auto* type = exception.if_contains("type"); type && type->is_string()) out["type"] = *type;
  if (const auto* value = exception.if_contains("value"); value && value->is_string()) out["value"] = *value;
  bj::array frames;
  if (const auto* trace = exception.if_contains("stacktrace"); trace && trace->is_object())
    if (const auto* list = trace->as_object().if_contains("frames"); list && list->is_array()) {
      const auto& all = list->as_array();
      // The frames run outermost first; the innermost ones say most.
      const std::size_t first = all.size() > max_frames ? all.size() - max_frames : 0;
      // Walks backwards, so the kept frames come out innermost first: with 70 frames `first` is 20
      // and the loop visits 69 down to 20. The test compares before it decrements, so the unsigned
      // index does not wrap into the body when `first` is 0.
      for (std::size_t i = all.size(); i-- > first;) {
        const auto* frame = all[i].if_object();
        // A frame that is not an object is skipped but still uses up one of the places in the
        // limit.
        if (!frame) continue;
        bj::object kept;
        for (auto key : {"function", "filename", "lineno", "colno"})
          if (const auto* v = frame->if_contains(key)) kept[key] = *v;
        frames.push_back(std::move(kept));
      }
    }
  if (!frames.empty()) out["frames"] = std::move(frames);
  return out;
}

}  // namespace

Result<std::vector<EnvelopeItem>> parse_envelope(std::string_view text) {
  if (text.size() > max_envelope_bytes)
    return fail(fmt::format("Could not read the crash-report envelope: more than {} bytes", max_envelope_bytes));
  auto line_end = text.find('\n');
  // The envelope header is checked for being an object and then dropped. Without a line break the
  // whole text is the header, and the item list comes out empty.
  TRY(header_line(text.substr(0, line_end), "envelope header"));
  std::vector<EnvelopeItem> items;
  std::size_t at = line_end == std::string_view::npos ? text.size() : line_end + 1;
  while (at < text.size()) {
    line_end = text.find('\n', at);
    const std::string_view line = text.substr(at, line_end == std::string_view::npos ? std::string_view::npos : line_end - at);
    if (line.empty()) {  // a blank line between items
      at = line_end == std::string_view::npos ? text.size() : line_end + 1;
      continue;
    }
    auto item_header = TRY(header_line(line, "item header"));
    const auto* type = item_header.if_contains("type");
    // Each returned item thus has a string type, which envelope_reports reads without checking
    // again.
    if (!type || !type->is_string()) return fail("Could not read the crash-report envelope: an item has no type");
    // May equal the text size when the header is the last line; the payload is then empty, and a
    // length above zero is refused.
    std::size_t start = line_end == std::string_view::npos ? text.size() : line_end + 1;
    EnvelopeItem item{std::move(item_header), {}};
    if (const auto* length = item.header.if_contains("length")) {
      // The parser stores a number as signed when it fits and as unsigned above that, so both
      // forms are tried. A negative, fractional or non-numeric length becomes the largest value
      // and fails the size check below.
      const auto* size = length->if_uint64();
      const auto* signed_size = length->if_int64();
      std::uint64_t n = size ? *size : (signed_size && *signed_size >= 0 ? static_cast<std::uint64_t>(*signed_size) : UINT64_MAX);
      // Compares with what is left instead of adding `n` to `start`, since the sum could overflow.
      // With 100 bytes and `start` at 90, a length of 10 passes and 11 fails.
      if (n > text.size() - start) return fail("Could not read the crash-report envelope: an item is shorter than its length");
      item.payload = std::string(text.substr(start, n));
      at = start + n;
      // A payload with a length may contain line breaks itself; the one right after it is a
      // separator and may be absent.
      if (at < text.size() && text[at] == '\n') ++at;
    } else {
      // Without a length the payload runs to the end of its line.
      const auto end = text.find('\n', start);
      item.payload = std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      at = end == std::string_view::npos ? text.size() : end + 1;
    }
    items.push_back(std::move(item));
  }
  return items;
}

Result<PageReport> page_report(const bj::value& value) {
  const auto* event = value.if_object();
  if (!event) return fail("Could not read the crash-report event: not a JSON object");
  PageReport report;
  if (const auto* level = event->if_contains("level"); level && level->is_string()) {
    const std::string_view name = level->get_string();
    // The page's "log" level has no lookup of its own here and counts as "info". An event without
    // a level keeps the one PageReport starts with.
    auto parsed = diagnostics::report_level_from_name(name == "log" ? "info" : name);
    if (!parsed) return fail(fmt::format("Could not read the crash-report event: unknown level {}", name));
    report.level = *parsed;
  }
  report.message = message_of(*event);
  if (const auto* exception = exception_of(*event)) {
    auto context = exception_context(*exception);
    // Builds "TypeError: x is undefined" from type and value, the type alone when the value is
    // missing or empty, and "Error" in place of a missing type. This must come before the context
    // is moved into the report.
    if (report.message.empty()) {
      const std::string type = context.contains("type") ? std::string(context["type"].as_string()) : "Error";
      const std::string text = context.contains("value") ? std::string(context["value"].as_string()) : "";
      report.message = text.empty() ? type : fmt::format("{}: {}", type, text);
    }
    report.scope.contexts["exception"] = std::move(context);
  }
  if (report.message.empty()) return fail("Could not read the crash-report event: it has neither a message nor an exception");
  if (const auto* tags = event->if_contains("tags"); tags && tags->is_object())
    for (const auto& tag : tags->as_object()) report.scope.tags.emplace_back(tag.key(), text_of(tag.value()));
  if (const auto* logger = event->if_contains("logger"); logger && logger->is_string())
    report.scope.tags.emplace_back("logger", std::string(logger->get_string()));
  if (const auto* fingerprint = event->if_contains("fingerprint"); fingerprint && fingerprint->is_array())
    for (const auto& entry : fingerprint->as_array()) report.scope.fingerprint.push_back(text_of(entry));
  // Runs after the exception context is stored, so a page context named "exception" cannot replace
  // it. Contexts that are not objects are left out.
  if (const auto* contexts = event->if_contains("contexts"); contexts && contexts->is_object())
    for (const auto& context : contexts->as_object())
      if (context.value().is_object() && !report.scope.contexts.contains(context.key()))
        report.scope.contexts[context.key()] = context.value();
  // A non-empty `extra` replaces a page context of the same name.
  if (const auto* extra = event->if_contains("extra"); extra && extra->is_object() && !extra->as_object().empty())
    report.scope.contexts["extra"] = *extra;
  return report;
}

Result<std::vector<PageReport>> envelope_reports(std::string_view text) {
  auto items = TRY(parse_envelope(text));
  std::vector<PageReport> reports;
  for (const auto& item : items) {
    // Items of other types are skipped without parsing their payload, so it need not be JSON.
    if (item.header.at("type").as_string() != "event") continue;
    boost::system::error_code ec;
    bj::value event = bj::parse(item.payload, ec);
    if (ec) return fail("Could not read the crash-report envelope: an event is not JSON");
    auto report = TRY(page_report(event));
    reports.push_back(std::move(report));
  }
  return reports;
}

Result<diagnostics::Breadcrumb> page_breadcrumb(const bj::value& value) {
  if (!value.is_object()) return fail("invalid args `breadcrumb`: expected an object");
  // Works on a copy, because the argument is const and the defaults must be in place before the
  // conversion.
  bj::object filled = value.as_object();
  if (!filled.contains("type")) filled["type"] = "default";
  if (!filled.contains("category")) filled["category"] = "";
  if (!filled.contains("level")) filled["level"] = "info";
  // The level is present by now, given or defaulted, so the pointer needs no null check.
  if (auto* level = filled.if_contains("level"); level->is_string() && level->get_string() == "log") *level = "info";
  // The count is divided as a floating-point number to keep the fraction: 1500000 becomes 1.5.
  if (!filled.contains("timestamp"))
    filled["timestamp"] = static_cast<double>(diagnostics::report_now().time_since_epoch().count()) / 1e6;
  auto breadcrumb = diagnostics::breadcrumb_from_json(filled);
  if (!breadcrumb) return fail(fmt::format("Could not read the breadcrumb: {}", breadcrumb.error()));
  return breadcrumb;
}

CrashReportSink report_client_sink() {
  return {[](diagnostics::Breadcrumb breadcrumb) { diagnostics::add_report_breadcrumb(std::move(breadcrumb)); },
          [](PageReport report) {
            diagnostics::capture_report_message(std::move(report.scope), report.level, std::move(report.message));
          }};
}

void add_crash_report_bridge(App& app, CrashReportSink sink) {
  // Both handlers hold the sink jointly, so it stays alive as long as either of them does.
  auto shared = std::make_shared<CrashReportSink>(std::move(sink));
  app.add_framework_command("plugin:sentry|breadcrumb", [shared](CommandCall& call) {
    auto value = json_arg<bj::value>(call, call.name, "breadcrumb");
    if (!value) return call.reply.fail(value.error());
    auto breadcrumb = page_breadcrumb(*value);
    if (!breadcrumb) return call.reply.fail(breadcrumb.error());
    // The breadcrumb is checked even when no callback is set, so a malformed one fails either way.
    if (shared->breadcrumb) shared->breadcrumb(std::move(*breadcrumb));
    call.reply.succeed(nullptr);
  });
  app.add_framework_command("plugin:sentry|envelope", [shared](CommandCall& call) {
    auto envelope = json_arg<std::string>(call, call.name, "envelope");
    if (!envelope) return call.reply.fail(envelope.error());
    auto reports = envelope_reports(*envelope);
    if (!reports) return call.reply.fail(reports.error());
    if (shared->report)
      for (auto& report : *reports) shared->report(std::move(report));
    call.reply.succeed(nullptr);
  });
}

}  // namespace tolvek::desktop
