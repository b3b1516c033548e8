#pragma once
// Reading JSON text into a boost::json::value with the strict reader's grammar and failure texts.
// A key given twice in one object keeps its first position and its last value.

#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/text_reader.hpp"

namespace tolvek::json {

// The whole text: one value, only blanks after it. Its parts come from `storage` (the default
// allocator when none is given).
Result<boost::json::value> parse(std::string_view text, int depth_limit = default_depth_limit,
                                 boost::json::storage_ptr storage = {});

// The same with every part allocated from one arena for the whole document, freed at once with
// the value: much cheaper to build and drop. For a value that is read and then dropped; one that
// is changed in place keeps every part it ever had until it goes, and moving its parts into a value
// of another storage copies them.
Result<boost::json::value> parse_document(std::string_view text, int depth_limit = default_depth_limit);

// One value at the reader's position; the reader stays after it.
Result<boost::json::value> read_value(TextReader& reader, boost::json::storage_ptr storage = {});

}  // namespace tolvek::json
