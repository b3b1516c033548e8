/*
 * Reads a provider's whole response body into the typed model lists, guided by the record
 * descriptions in the header.
 */
#include "records/model_lists.hpp"

namespace tolvek::records {

Result<ModelsResponse> models_response_parse(std::string_view body) { return json::from_text<ModelsResponse>(body); }

Result<GeminiModelsResponse> gemini_models_response_parse(std::string_view body) {
  return json::from_text<GeminiModelsResponse>(body);
}

}  // namespace tolvek::records
