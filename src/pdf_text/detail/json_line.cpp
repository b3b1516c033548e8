/*
 * Writes an extraction report as one compact JSON object and finds such an object again in
 * captured standard error. The reader goes line by line, passes over lines that do not parse as an
 * object, and copies the first object's members through a filter of keys, types and failure kinds.
 */
#include "pdf_text/detail/json_line.hpp"

#include <boost/json.hpp>

#include <array>

#include "base/utf8.hpp"

namespace tolvek::pdf_text::detail {

std::string compact_report_json(const PdfExtractionReport& report) {
  boost::json::object o;
  o["pages"] = report.pages;
  o["failedPages"] = report.failed_pages;
  o["extracted"] = report.extracted;
  o["firstFailure"] = report.first_failure;
  return boost::json::serialize(o);
}

namespace {

// Boost.JSON parses 12 as int64 and uses uint64 only above the int64 maximum, so both kinds are
// accepted. A negative number or a double such as 3.0 gives nothing.
std::optional<std::uint64_t> as_unsigned(const boost::json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_int64() && v.get_int64() >= 0) return static_cast<std::uint64_t>(v.get_int64());
  return std::nullopt;
}

bool known_kind(std::string_view kind) {
  static constexpr std::array<std::string_view, 5> kinds = {"page_error", "page_panic", "normalize_panic",
                                                            "load_error", "load_panic"};
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

boost::json::object known_fields(const boost::json::object& o) {
  boost::json::object fields;
  for (const char* key : {"pages", "failedPages"}) {
    if (const auto* v = o.if_contains(key)) {
      if (auto n = as_unsigned(*v)) fields[key] = *n;
    }
  }
  if (const auto* v = o.if_contains("extracted"); v && v->is_bool()) fields["extracted"] = v->get_bool();
  if (const auto* v = o.if_contains("firstFailure"); v && v->is_string()) {
    const std::string_view kind = v->get_string();
    // An unlisted kind drops only this key; the other fields still come back.
    if (known_kind(kind)) fields["firstFailure"] = kind;
  }
  return fields;
}

}  // namespace

std::optional<boost::json::object> first_report_object(std::string_view stderr_bytes) {
  const std::string text = base::utf8_lossy(stderr_bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    boost::json::error_code ec;
    const boost::json::value v = boost::json::parse(line, ec);
    if (ec || !v.is_object()) continue;
    // The first object ends the search even if none of its keys is known; the result is then an
    // empty object, not nullopt.
    return known_fields(v.get_object());
  }
  return std::nullopt;
}

}  // namespace tolvek::pdf_text::detail
