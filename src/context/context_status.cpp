/*
 * Describes a context in two independent steps: one copies its fields into a status in memory, the
 * other checks the disk for each document's stored file. Neither calls the other, so a status that
 * reports lost files needs both results joined.
 */
#include "context/context_status.hpp"

#include "base/text.hpp"
#include "context/local_documents.hpp"

namespace tolvek::context {

bool context_differs_from_default(const records::ProjectContext& c) {
  // Text of white space alone counts as unset.
  return !base::is_blank(c.custom_instructions) || !base::is_blank(c.job.link) || !base::is_blank(c.job.description) ||
         c.mode != records::ContextMode::interview || !c.materials.empty() || c.language != "auto" ||
         c.response_length != records::ResponseLength::balanced;
}

records::ProjectContextStatus build_project_context_status(const records::ProjectContext& context) {
  records::ProjectContextStatus status;
  status.mode = context.mode;
  status.custom_instructions = context.custom_instructions;
  status.job = context.job;
  status.language = context.language;
  status.response_length = context.response_length;
  for (const auto& m : context.materials) status.materials.push_back(records::project_material_summary(m));
  status.preset_id = context.preset_id;
  // With a preset, the stored flag stands as it is; without one, a difference from the defaults
  // also counts, so language "en" alone gives true.
  status.preset_modified = context.preset_id ? context.preset_modified
                                             : (context.preset_modified || context_differs_from_default(context));
  return status;
}

std::vector<records::MaterialReference> collect_project_context_status(
    base::FileSystem& fs, const std::vector<records::ProjectMaterial>& materials,
    const std::filesystem::path& document_dir) {
  std::vector<records::MaterialReference> missing;
  for (const auto& m : materials) {
    auto path = stored_document_path(document_dir, m);
    // The path is tested first because a refused name leaves nothing to dereference.
    if (!path || !material_file_exists(fs, *path)) missing.push_back(records::material_reference(m));
  }
  return missing;
}

}  // namespace tolvek::context
