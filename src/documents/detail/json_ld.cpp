#include "documents/detail/json_ld.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <string_view>

#include "documents/detail/html_document.hpp"

namespace tolvek::documents::json_ld {
namespace {

namespace bj = boost::json;

bool is_job_posting(const bj::object& object) {
  auto it = object.find("@type");
  if (it == object.end()) return false;
  if (it->value().is_string()) return it->value().get_string() == "JobPosting";
  if (it->value().is_array())
    for (const auto& type : it->value().get_array())
      if (type.is_string() && type.get_string() == "JobPosting") return true;
  return false;
}

void collect(const bj::value& value, std::vector<const bj::object*>& postings, int depth) {
  if (depth > max_depth) return;
  if (value.is_array()) {
    for (const auto& element : value.get_array()) collect(element, postings, depth + 1);
  } else if (value.is_object()) {
    const bj::object& object = value.get_object();
    if (is_job_posting(object)) {
      postings.push_back(&object);
      return;
    }
    for (const auto& member : object) collect(member.value(), postings, depth + 1);
  }
}

std::string number_text(const bj::value& value) {
  if (value.is_int64()) return std::to_string(value.get_int64());
  if (value.is_uint64()) return std::to_string(value.get_uint64());
  // Shortest form that reads back to the same number, always with a fraction or an exponent.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get_double());
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string join_non_empty(const std::vector<std::string>& parts, std::string_view separator) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += part;
  }
  return joined;
}

std::string text_of(const bj::value& value, int depth);

std::string text_of_member(const bj::object& object, std::string_view key, int depth) {
  const bj::value* found = member(object, key);
  return found ? text_of(*found, depth + 1) : std::string();
}

std::string text_of(const bj::value& value, int depth) {
  if (depth > max_depth) return {};
  switch (value.kind()) {
    case bj::kind::null:
    case bj::kind::bool_:
      return {};
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return number_text(value);
    case bj::kind::string:
      return html_text(value.get_string());
    case bj::kind::array: {
      std::vector<std::string> parts;
      for (const auto& element : value.get_array()) parts.push_back(text_of(element, depth + 1));
      return join_non_empty(parts, "; ");
    }
    case bj::kind::object:
      break;
  }
  const bj::object& object = value.get_object();
  if (member(object, "minValue") || member(object, "maxValue")) {
    std::string min = text_of_member(object, "minValue", depth);
    std::string max = text_of_member(object, "maxValue", depth);
    // Both ends empty: no salary to tell, rather than a dangling "up to ".
    if (min.empty() && max.empty()) return {};
    std::string range;
    if (min.empty()) range = "up to " + max;
    else if (max.empty()) range = "from " + min;
    else range = min + "\u2013" + max;
    std::string unit = text_of_member(object, "unitText", depth);
    if (unit.empty()) return range;
    return range + " / " + unit;
  }
  std::vector<std::string> parts;
  for (const auto& m : object) {
    std::string_view key = m.key();
    if (key.starts_with('@') || key == "url" || key == "sameAs") continue;
    parts.push_back(text_of(m.value(), depth + 1));
  }
  return join_non_empty(parts, "; ");
}

std::string location_of(const bj::value& start, int depth) {
  const bj::value* value = &start;
  while (value->is_object() && depth <= max_depth) {
    const bj::value* address = member(value->get_object(), "address");
    if (!address) break;
    value = address;
    ++depth;
  }
  if (depth > max_depth) return {};
  if (value->is_array()) {
    std::vector<std::string> parts;
    for (const auto& element : value->get_array()) parts.push_back(location_of(element, depth + 1));
    return join_non_empty(parts, "; ");
  }
  if (!value->is_object()) return text_of(*value, depth);
  const bj::object& object = value->get_object();
  std::string locality = text_of_member(object, "addressLocality", depth);
  std::string region = text_of_member(object, "addressRegion", depth);
  std::string country = text_of_member(object, "addressCountry", depth);
  if (locality.empty() && region.empty() && country.empty()) return text_of_member(object, "name", depth);
  return join_non_empty({locality.empty() ? region : locality, country}, ", ");
}

}  // namespace

void collect_job_postings(const bj::value& value, std::vector<const bj::object*>& postings) {
  collect(value, postings, 0);
}

std::string value_text(const bj::value& value) { return text_of(value, 0); }

std::string job_location(const bj::value& value) { return location_of(value, 0); }

std::string html_text(std::string_view html) {
  html::Document fragment = html::Document::parse_fragment(html);
  return html::html_visible_text(fragment.root());
}

}  // namespace tolvek::documents::json_ld
