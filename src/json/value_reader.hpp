#pragma once
// Reading JSON text into a boost::json::value with the strict reader's grammar and failure texts.
// A key given twice in one object keeps its first position and its last value.

#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/text_reader.hpp"

namespace tolvek::json {

// The whole text: one value, only blanks after it.
Result<boost::json::value> parse(std::string_view text, int depth_limit = default_depth_limit);

// One value at the reader's position; the reader stays after it.
Result<boost::json::value> read_value(TextReader& reader);

}  // namespace tolvek::json
