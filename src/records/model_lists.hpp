/*
 * Pairs plain structs with constexpr json_record overloads that tell the JSON codec which key
 * fills which member. Each overload takes std::type_identity of its struct, so a description is
 * selected by type alone, without an object. The two response structs are the roots: reading one
 * walks its list and applies the element's own record to each entry.
 */
#pragma once
// The model lists of the AI providers: the `data` shape of most providers and the `models` shape of
// Google AI. Only the fields the model catalogue needs are kept; every other key is skipped.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

struct ApiModelArchitecture {
  std::vector<std::string> input_modalities;
  std::vector<std::string> output_modalities;

  bool operator==(const ApiModelArchitecture&) const = default;
};

struct ApiModel {
  std::string id;
  // Optional on top of being defaulted, so a model that says nothing about its architecture
  // differs from one whose architecture lists no modalities.
  std::optional<ApiModelArchitecture> architecture;
  std::vector<std::string> supported_parameters;

  bool operator==(const ApiModel&) const = default;
};

struct ModelsResponse {
  std::vector<ApiModel> data;

  bool operator==(const ModelsResponse&) const = default;
};

struct GeminiApiModel {
  std::string name;
  std::vector<std::string> supported_generation_methods;

  bool operator==(const GeminiApiModel&) const = default;
};

struct GeminiModelsResponse {
  std::vector<GeminiApiModel> models;

  bool operator==(const GeminiModelsResponse&) const = default;
};

// Neither list is required: an empty architecture object reads as two empty lists and does not
// fail the whole response.
constexpr auto json_record(std::type_identity<ApiModelArchitecture>) {
  namespace j = tolvek::json;
  return j::record<ApiModelArchitecture>("ApiModelArchitecture",
                                         j::defaulted("input_modalities", &ApiModelArchitecture::input_modalities),
                                         j::defaulted("output_modalities", &ApiModelArchitecture::output_modalities));
}

// Only the id must be there. {"id":"m1"} reads with no architecture and no parameters, so an empty
// supported_parameters may mean an absent key or an empty list.
constexpr auto json_record(std::type_identity<ApiModel>) {
  namespace j = tolvek::json;
  return j::record<ApiModel>("ApiModel", j::required("id", &ApiModel::id),
                             j::defaulted("architecture", &ApiModel::architecture),
                             j::defaulted("supported_parameters", &ApiModel::supported_parameters));
}

// {"data":[]} is a valid empty list, while a body without the key fails, which keeps an error
// object from passing as a provider with no models.
constexpr auto json_record(std::type_identity<ModelsResponse>) {
  namespace j = tolvek::json;
  return j::record<ModelsResponse>("ModelsResponse", j::required("data", &ModelsResponse::data));
}

// The key is camelCase here, unlike the snake_case keys of the other shape, so it must be spelled
// out apart from the member's name.
constexpr auto json_record(std::type_identity<GeminiApiModel>) {
  namespace j = tolvek::json;
  return j::record<GeminiApiModel>(
      "GeminiApiModel", j::required("name", &GeminiApiModel::name),
      j::defaulted("supportedGenerationMethods", &GeminiApiModel::supported_generation_methods));
}

constexpr auto json_record(std::type_identity<GeminiModelsResponse>) {
  namespace j = tolvek::json;
  return j::record<GeminiModelsResponse>("GeminiModelsResponse",
                                         j::required("models", &GeminiModelsResponse::models));
}

// The whole response body; failures end with their position.
Result<ModelsResponse> models_response_parse(std::string_view body);
Result<GeminiModelsResponse> gemini_models_response_parse(std::string_view body);

}  // namespace tolvek::records
