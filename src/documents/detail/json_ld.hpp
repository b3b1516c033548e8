#pragma once
// Reading schema.org job postings out of JSON-LD values. The walks stop at a nesting depth of 128:
// deeper values count as empty and hold no posting.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tolvek::documents::json_ld {

inline constexpr int max_depth = 128;

// The member's value; none when the object has no such member.
inline const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &it->value();
}

void collect_job_postings(const boost::json::value& value, std::vector<const boost::json::object*>& postings);
std::string value_text(const boost::json::value& value);
std::string job_location(const boost::json::value& value);
// The HTML text of a JSON string: parsed as a fragment, its visible text.
std::string html_text(std::string_view html);

}  // namespace tolvek::documents::json_ld
