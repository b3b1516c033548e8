#pragma once
// Which model of which provider produced the analysis of one capture. Both are free text.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct StoredAnalysisSource {
  std::string model;
  std::string provider;

  friend bool operator==(const StoredAnalysisSource&, const StoredAnalysisSource&) = default;
};

constexpr auto json_record(std::type_identity<StoredAnalysisSource>) {
  namespace j = tolvek::json;
  return j::record<StoredAnalysisSource>("StoredAnalysisSource", j::required("model", &StoredAnalysisSource::model),
                                         j::required("provider", &StoredAnalysisSource::provider));
}

// One source from JSON text (failures carry the position).
Result<StoredAnalysisSource> stored_analysis_source_parse(std::string_view text);
Result<StoredAnalysisSource> stored_analysis_source_from_value(const boost::json::value& value,
                                                               json::ValueMode mode = json::ValueMode::parsed);
// The value form the sessions store compares capture sessions by.
boost::json::value stored_analysis_source_to_value(const StoredAnalysisSource& source);

}  // namespace tolvek::records
