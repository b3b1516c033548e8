#pragma once
// JSON for the worker's report line: writing it in the worker and finding it again in the parent.
// Kept in one place so that it can move to the project's own JSON reader and writer.

#include <optional>
#include <string>
#include <string_view>
#include <boost/json/object.hpp>

#include "pdf_text/failure_report.hpp"

namespace tolvek::pdf_text::detail {

std::string compact_report_json(const PdfExtractionReport& report);

// Decodes the kept standard error lossily, splits it into lines (a final "\r" dropped) and takes
// the first line that parses as a JSON object. Only the report's four known keys, with their
// expected types, are kept, in the report's key order; every other member is dropped, since the
// worker's output is not trusted. Nothing when no line is a JSON object.
std::optional<boost::json::object> first_report_object(std::string_view stderr_bytes);

}  // namespace tolvek::pdf_text::detail
