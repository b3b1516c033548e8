#pragma once
// The context a project's answers are made with (one file per project, and the context of each
// stored preset), and the compact status payload the context commands answer with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/enums.hpp"
#include "records/job_context.hpp"
#include "records/project_material.hpp"

namespace tolvek::records {

struct ProjectContext {
  ContextMode mode = ContextMode::interview;
  std::string custom_instructions;
  JobContext job;
  std::string language = "auto";
  ResponseLength response_length = ResponseLength::balanced;
  std::vector<ProjectMaterial> materials;
  std::optional<std::string> preset_id;
  bool preset_modified = false;
  // Not part of the JSON form: set by the context store when it rebuilt the record key by key from
  // a file the reader refused; every reader leaves it false.
  bool repaired = false;

  // `preset_id` when it may name a file or directory (local identifier rule); none otherwise.
  std::optional<std::string_view> preset_path_id() const;

  bool operator==(const ProjectContext&) const = default;
};

constexpr auto json_record(std::type_identity<ProjectContext>) {
  namespace j = tolvek::json;
  using C = ProjectContext;
  return j::record<C>("ProjectContext", j::defaulted("mode", &C::mode),
                      j::defaulted("customInstructions", &C::custom_instructions),
                      j::defaulted("job", &C::job), j::defaulted("language", &C::language),
                      j::defaulted("responseLength", &C::response_length),
                      j::defaulted("materials", &C::materials), j::defaulted("presetId", &C::preset_id),
                      j::defaulted("presetModified", &C::preset_modified));
}

// Fixed limits every status carries (and the context store enforces).
inline constexpr std::uint64_t kMaxMaterials = 5;
inline constexpr std::uint64_t kMaxMaterialBytes = 5242880;
inline constexpr std::uint64_t kMaxTotalMaterialBytes = 26214400;
inline constexpr std::uint64_t kMaxInstructionsChars = 5000;
inline constexpr std::uint64_t kMaxJobDescriptionChars = 10000;

// Only written.
struct ProjectContextStatus {
  ContextMode mode = ContextMode::interview;
  std::string custom_instructions;
  JobContext job;
  std::string language = "auto";
  ResponseLength response_length = ResponseLength::balanced;
  std::vector<ProjectMaterialSummary> materials;
  std::uint64_t max_materials = kMaxMaterials;
  std::uint64_t max_material_bytes = kMaxMaterialBytes;
  std::uint64_t max_total_material_bytes = kMaxTotalMaterialBytes;
  std::uint64_t max_instructions_chars = kMaxInstructionsChars;
  std::uint64_t max_job_description_chars = kMaxJobDescriptionChars;
  std::optional<std::string> preset_id;
  bool preset_modified = false;
  // Left out of the payload when none; an empty list clears the front end's missing marks.
  std::optional<std::vector<MaterialReference>> missing_materials;
};

constexpr auto json_record(std::type_identity<ProjectContextStatus>) {
  namespace j = tolvek::json;
  using S = ProjectContextStatus;
  return j::record<S>("ProjectContextStatus", j::required("mode", &S::mode),
                      j::required("customInstructions", &S::custom_instructions),
                      j::required("job", &S::job), j::required("language", &S::language), j::required("responseLength", &S::response_length),
                      j::required("materials", &S::materials), j::required("maxMaterials", &S::max_materials),
                      j::required("maxMaterialBytes", &S::max_material_bytes),
                      j::required("maxTotalMaterialBytes", &S::max_total_material_bytes),
                      j::required("maxInstructionsChars", &S::max_instructions_chars),
                      j::required("maxJobDescriptionChars", &S::max_job_description_chars),
                      j::optional("presetId", &S::preset_id), j::required("presetModified", &S::preset_modified),
                      j::optional("missingMaterials", &S::missing_materials).omit_if_absent());
}

ProjectContext project_context_default();

// A whole project context file (one value, only blanks after it).
Result<ProjectContext> project_context_parse(std::string_view text);
// The same rules from a parsed value (the caller keeps it).
Result<ProjectContext> project_context_from_value(const boost::json::value& value);
Result<ProjectContext> preset_project_context_from_value(const boost::json::value& value);
// The file form: indented, no line break at the end.
std::string project_context_to_json(const ProjectContext& context);
boost::json::value project_context_to_value(const ProjectContext& context);

std::string project_context_status_to_json(const ProjectContextStatus& status);
// The "missingMaterials" entry inside a compact object being written (other payloads share it).
void missing_materials_field_to_json(json::TextWriter& writer, const std::vector<MaterialReference>& missing);

}  // namespace tolvek::records
