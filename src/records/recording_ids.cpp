/*
 * Turns a JSON value into recording identifiers and back. The value is tried as one UUID string
 * first, then as an array whose elements must all pass the same check; whatever is left gets the
 * one mismatch error.
 */
#include "records/recording_ids.hpp"

#include <string>

namespace tolvek::records {

namespace {

std::optional<base::Uuid> uuid_of(const boost::json::value& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& text = v.get_string();
  auto uuid = base::parse_uuid(std::string_view(text.data(), text.size()));
  if (!uuid) return std::nullopt;
  return *uuid;
}

}  // namespace

Result<RecordingIds> recording_ids_from_value(const boost::json::value& value) {
  if (auto one = uuid_of(value)) return RecordingIds{*one};
  if (value.is_array()) {
    std::vector<base::Uuid> list;
    list.reserve(value.get_array().size());
    bool all = true;
    for (const auto& element : value.get_array()) {
      auto uuid = uuid_of(element);
      if (!uuid) {
        all = false;
        break;
      }
      list.push_back(*uuid);
    }
    // An empty array never clears the flag, so it is accepted as an empty list, while a UUID
    // string followed by the number 5 stops at the second element and falls through to the
    // mismatch.
    if (all) return RecordingIds{std::move(list)};
  }
  return fail(std::string(recording_ids_mismatch));
}

boost::json::value recording_ids_to_value(const RecordingIds& ids) { return json::to_value(ids); }

}  // namespace tolvek::records
