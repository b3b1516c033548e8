/*
 * Resolves the context and document directory a project works with. The project's own record is
 * loaded first and picks the branch, and the presets file is read only when that record names a
 * usable preset and is not marked as modified. Of the two overloads, the one given an application
 * finds the store and root, and the one given a store locks it around the resolution.
 */
#include "context/effective_context.hpp"

#include <cstdlib>

#include "context/context_status.hpp"
#include "context/preset_rules.hpp"
#include "context/project_context_files.hpp"
#include "desktop/app.hpp"
#include "diagnostics/log.hpp"

namespace tolvek::context {

Result<EffectiveProjectContext> resolve_context_for_project(const ContextRoot& root, std::string_view project_id) {
  records::ProjectContext own = TRY(load_project_context(root, project_id));
  auto own_dir = TRY(project_materials_dir(root, project_id));
  const ContextPresetsPaths paths = context_presets_paths(root);
  if (!own.preset_id || own.preset_modified) return EffectiveProjectContext{std::move(own), std::move(own_dir)};

  // An identifier that may not name a directory is treated like a deleted preset.
  if (is_preset_id(*own.preset_id)) {
    const auto presets = TRY(load_context_presets(root.files(), paths));
    for (const auto& preset : presets.presets) {
      if (preset.id == *own.preset_id) {
        return EffectiveProjectContext{preset_as_project_context(preset),
                                       *preset_materials_dir(paths.materials_dir, preset.id)};
      }
    }
  }
  own.preset_id.reset();
  // With the preset gone, edits can only be measured against the default context. Both changes
  // stay in the returned copy.
  own.preset_modified = context_differs_from_default(own);
  return EffectiveProjectContext{std::move(own), std::move(own_dir)};
}

Result<EffectiveProjectContext> effective_project_context(ContextPresetsStore& store, const ContextRoot& root,
                                                          std::string_view project_id) {
  // Held until the return, so the project record and the presets are read under one lock.
  auto lock = store.lock();
  return resolve_context_for_project(root, project_id);
}

Result<EffectiveProjectContext> effective_project_context(const desktop::App& app, std::string_view project_id) {
  auto store = app.managed<ContextPresetsStore>();
  if (!store) {
    TOLVEK_LOG_DIAGNOSTIC("The context presets store is used before it is registered");
    std::abort();
  }
  const ContextRoot root = TRY(context_root(app));
  return effective_project_context(*store, root, project_id);
}

}  // namespace tolvek::context
