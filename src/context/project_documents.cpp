/*
 * Adds documents to a project, removes them and reports which are missing. Both changes hold the
 * context-storage lock from the load to the answer, so the context and its documents directory
 * change together for others who take that lock. Adding has to undo its file when the save fails,
 * while removal leaves the saving to remove_project_material.
 */
#include "context/project_documents.hpp"

#include "context/context_status.hpp"
#include "context/local_documents.hpp"
#include "context/project_context_files.hpp"
#include "context/storage_helpers.hpp"

namespace tolvek::context {

Result<records::ProjectContext> add_document_to_project(const ContextRoot& root, std::string_view project_id,
                                                        std::string_view file_name, const ValidatedDocument& document) {
  auto storage = lock_context_storage();
  records::ProjectContext context = TRY(load_project_context(root, project_id));
  const auto dir = TRY(project_materials_dir(root, project_id));
  const records::ProjectMaterial added = TRY(add_project_material(root, context, dir, file_name, document));
  // A project with a document of its own no longer matches its preset, so it must stop counting as
  // unchanged.
  context.preset_modified = true;
  if (auto saved = save_project_context(root, project_id, context); !saved) {
    if (auto path = stored_document_path(dir, added)) {
      // Taken after the context lock, as the fixed order demands. The removal's result is dropped
      // so that the caller gets the save's error.
      auto documents = lock_document_storage();
      (void)root.files().remove(*path);
    }
    return fail(std::move(saved.error()));
  }
  context.repaired = false;
  return context;
}

Result<records::ProjectContext> remove_document_from_project(const ContextRoot& root, std::string_view project_id,
                                                             std::string_view material_id) {
  auto storage = lock_context_storage();
  records::ProjectContext context = TRY(load_project_context(root, project_id));
  const auto dir = TRY(project_materials_dir(root, project_id));
  // Saves the context itself, so no save follows here.
  TRY(remove_project_material(root, context, material_id, dir, project_id));
  context.repaired = false;
  return context;
}

records::ProjectContextStatus project_context_status_with_missing(base::FileSystem& fs,
                                                                  const EffectiveProjectContext& effective) {
  // Takes no lock; the answer describes the files at the moment they are looked at.
  records::ProjectContextStatus status = build_project_context_status(effective.context);
  status.missing_materials =
      collect_project_context_status(fs, effective.context.materials, effective.documents_dir);
  return status;
}

}  // namespace tolvek::context
