#pragma once
// Which context and which documents a project uses: its own, or those of the preset it is attached
// to and has not edited.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "context/presets_store.hpp"
#include "context/storage_root.hpp"
#include "records/context_presets.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::context {

struct EffectiveProjectContext {
  records::ProjectContext context;
  // The directory that holds the context's document files.
  std::filesystem::path documents_dir;
};

// Without taking the presets lock, for callers that hold it. Never writes.
Result<EffectiveProjectContext> resolve_context_for_project(const ContextRoot& root, std::string_view project_id);

// Holding the store's lock around the resolution.
Result<EffectiveProjectContext> effective_project_context(ContextPresetsStore& store, const ContextRoot& root,
                                                          std::string_view project_id);
// The application's managed store and data directory; a call before the store is registered is a
// programming fault and ends the process.
Result<EffectiveProjectContext> effective_project_context(const desktop::App& app, std::string_view project_id);

}  // namespace tolvek::context
