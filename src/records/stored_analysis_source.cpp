/*
 * Reads an analysis source from text or a parsed value and writes it back as a value, through the
 * generic codec. Both keys are required, so an object missing either one fails to read.
 */
#include "records/stored_analysis_source.hpp"

namespace tolvek::records {

Result<StoredAnalysisSource> stored_analysis_source_parse(std::string_view text) {
  return json::from_text<StoredAnalysisSource>(text);
}

Result<StoredAnalysisSource> stored_analysis_source_from_value(const boost::json::value& value,
                                                               json::ValueMode mode) {
  return json::from_value<StoredAnalysisSource>(value, mode);
}

boost::json::value stored_analysis_source_to_value(const StoredAnalysisSource& source) {
  return json::to_value(source);
}

}  // namespace tolvek::records
