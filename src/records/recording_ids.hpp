#pragma once
// The Listen session(s) that one capture session holds: a single UUID, or a list of UUIDs (kept in
// order, duplicates included). JSON: a UUID string, or an array of UUID strings; told apart by shape
// alone. Every accepted UUID text form is written back as the 36-character lower-case form, and a
// list of one stays a list.

#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct RecordingIds {
  std::variant<base::Uuid, std::vector<base::Uuid>> value;

  friend bool operator==(const RecordingIds&, const RecordingIds&) = default;
};

inline constexpr std::string_view recording_ids_mismatch =
    "data did not match any variant of untagged enum RecordingIds";

// The value (string or array of strings) as recording identifiers; any other shape, a malformed UUID
// among them, fails with `recording_ids_mismatch`.
Result<RecordingIds> recording_ids_from_value(const boost::json::value& value);
boost::json::value recording_ids_to_value(const RecordingIds& ids);

}  // namespace tolvek::records

template <>
struct tolvek::json::Codec<tolvek::records::RecordingIds> {
  using value_type = tolvek::records::RecordingIds;
  static constexpr std::string_view typescript = "string | string[]";

  static Status read(const boost::json::value& v, value_type& out, ValueMode) {
    auto ids = TRY(tolvek::records::recording_ids_from_value(v));
    out = std::move(ids);
    return {};
  }
  // The whole value is taken in first (syntax failures are the reader's), then matched.
  static Status read(TextReader& r, value_type& out) {
    return detail::read_buffered_from_text(r, [&](const boost::json::value& v) {
      return read(v, out, ValueMode::buffered);
    });
  }
  template <class Out>
  static void write(Out& out, const value_type& ids) {
    if (const auto* one = std::get_if<tolvek::base::Uuid>(&ids.value)) {
      out.string(tolvek::base::to_string(*one));
      return;
    }
    out.begin_array();
    for (const auto& uuid : std::get<std::vector<tolvek::base::Uuid>>(ids.value)) {
      out.string(tolvek::base::to_string(uuid));
    }
    out.end_array();
  }
};
