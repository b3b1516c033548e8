#pragma once
// One document of a project context (or of a preset's context), and the three narrower forms that
// status payloads show. The stored copy's file name never leaves this record in the clear: the only
// way to it is `local_file_name()`, which refuses anything but a bare file name, so a damaged or
// hostile file cannot point the materials code at another directory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"

namespace tolvek::records {

// Longest stored file name accepted for a path (the usual file-system limit).
inline constexpr std::size_t kMaxLocalFileNameBytes = 255;

// A bare file name: one plain path component of at most 255 bytes.
bool is_local_file_name(std::string_view name);

struct ProjectMaterial;
constexpr auto json_record(std::type_identity<ProjectMaterial>);

struct ProjectMaterial {
  std::string id;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size_bytes = 0;

  // The stored copy's name inside the materials directory; none when the stored text is not a
  // bare file name.
  std::optional<std::string_view> local_file_name() const;
  // Sets the stored copy's name; refuses (and keeps the old one) when it is not a bare file name.
  bool set_local_file_name(std::string name);
  // Whether `id` may name a file or directory (local identifier rule).
  std::optional<std::string_view> path_id() const;

  bool operator==(const ProjectMaterial&) const = default;

 private:
  std::string local_file_name_;
  friend constexpr auto json_record(std::type_identity<ProjectMaterial>);
};

constexpr auto json_record(std::type_identity<ProjectMaterial>) {
  namespace j = tolvek::json;
  using M = ProjectMaterial;
  return j::record<M>("ProjectMaterial", j::required("id", &M::id), j::required("fileName", &M::file_name),
                      j::required("mimeType", &M::mime_type),
                      j::required("localFileName", &M::local_file_name_),
                      j::defaulted("sizeBytes", &M::size_bytes));
}

// Written only, in status payloads.
struct ProjectMaterialSummary {
  std::string id;
  std::string file_name;
  std::string mime_type;
  std::uint64_t size_bytes = 0;
};
constexpr auto json_record(std::type_identity<ProjectMaterialSummary>) {
  namespace j = tolvek::json;
  using M = ProjectMaterialSummary;
  return j::record<M>("ProjectMaterialSummary", j::required("id", &M::id), j::required("fileName", &M::file_name),
                      j::required("mimeType", &M::mime_type), j::required("sizeBytes", &M::size_bytes));
}

struct MaterialReference {
  std::string id;
  std::string file_name;
  bool operator==(const MaterialReference&) const = default;
};
constexpr auto json_record(std::type_identity<MaterialReference>) {
  namespace j = tolvek::json;
  using M = MaterialReference;
  return j::record<M>("MaterialReference", j::required("id", &M::id), j::required("fileName", &M::file_name));
}

struct AutopilotMaterialSummary {
  std::string id;
  std::string file_name;
  std::string mime_type;
  bool operator==(const AutopilotMaterialSummary&) const = default;
};
constexpr auto json_record(std::type_identity<AutopilotMaterialSummary>) {
  namespace j = tolvek::json;
  using M = AutopilotMaterialSummary;
  return j::record<M>("AutopilotMaterialSummary", j::required("id", &M::id),
                      j::required("fileName", &M::file_name), j::required("mimeType", &M::mime_type));
}

ProjectMaterialSummary project_material_summary(const ProjectMaterial& material);
MaterialReference material_reference(const ProjectMaterial& material);

Status project_material_parse(json::TextReader& reader, ProjectMaterial& out);
Result<ProjectMaterial> project_material_from_value(const boost::json::value& value);
boost::json::value project_material_to_value(const ProjectMaterial& material);
void project_material_to_json_pretty(json::TextWriter& writer, const ProjectMaterial& material);
std::string project_material_summary_to_json(const ProjectMaterialSummary& summary);
std::string material_reference_to_json(const MaterialReference& reference);
std::string autopilot_material_summary_to_json(const AutopilotMaterialSummary& summary);

}  // namespace tolvek::records
