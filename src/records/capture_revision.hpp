#pragma once
// The revision stamp of one capture of a stored session: the session revision and time at which the
// capture first appeared and last changed, and the window whose change that was. The sessions store
// makes these; the front end only carries them.

#include <cstdint>
#include <string>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct CaptureRevision {
  std::uint64_t added = 0;     // session revision at which the capture first appeared
  std::int64_t added_ms = 0;   // Unix milliseconds (UTC) of that update
  std::uint64_t modified = 0;  // session revision of the capture's latest change
  std::int64_t modified_ms = 0;
  std::string writer;  // label of the window whose change created or last changed the capture

  friend bool operator==(const CaptureRevision&, const CaptureRevision&) = default;
};

// Every key may be left out (and every trailing array element); none may be null.
constexpr auto json_record(std::type_identity<CaptureRevision>) {
  namespace j = tolvek::json;
  return j::record<CaptureRevision>("CaptureRevision", j::defaulted("added", &CaptureRevision::added),
                                    j::defaulted("addedMs", &CaptureRevision::added_ms),
                                    j::defaulted("modified", &CaptureRevision::modified),
                                    j::defaulted("modifiedMs", &CaptureRevision::modified_ms),
                                    j::defaulted("writer", &CaptureRevision::writer));
}

Result<CaptureRevision> capture_revision_from_value(const boost::json::value& value,
                                                    json::ValueMode mode = json::ValueMode::parsed);
boost::json::value capture_revision_to_value(const CaptureRevision& revision);

}  // namespace tolvek::records
