#pragma once
// Reading schema.org job postings out of JSON-LD values. The walks stop at a nesting depth of 128:
// deeper values count as empty and hold no posting.

#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace tolvek::documents::json_ld {

inline constexpr int max_depth = 128;

void collect_job_postings(const boost::json::value& value, std::vector<const boost::json::object*>& postings);
std::string value_text(const boost::json::value& value);
std::string job_location(const boost::json::value& value);
// The HTML text of a JSON string: parsed as a fragment, its visible text.
std::string html_text(std::string_view html);

}  // namespace tolvek::documents::json_ld
