#pragma once
// The AI workspace profile's document summaries as the workspace status carries them, held here
// until the settings records provide their own writers.

#include <string>
#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::records::detail {

struct MaterialSummary {
  std::string id;
  std::string file_name;
  std::string mime_type;

  bool operator==(const MaterialSummary&) const = default;
};

struct MissingMaterial {
  std::string id;
  std::string file_name;

  bool operator==(const MissingMaterial&) const = default;
};

constexpr auto json_record(std::type_identity<MaterialSummary>) {
  namespace j = tolvek::json;
  return j::record<MaterialSummary>("MaterialSummary", j::required("id", &MaterialSummary::id),
                                    j::required("fileName", &MaterialSummary::file_name),
                                    j::required("mimeType", &MaterialSummary::mime_type));
}

constexpr auto json_record(std::type_identity<MissingMaterial>) {
  namespace j = tolvek::json;
  return j::record<MissingMaterial>("MissingMaterial", j::required("id", &MissingMaterial::id),
                                    j::required("fileName", &MissingMaterial::file_name));
}

}  // namespace tolvek::records::detail
