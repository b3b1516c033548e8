#pragma once
// The bodies of the commands that change one field of a project's own context, detach it from its
// preset, give a new project a copy of it, and discard the stored contexts of unused projects. Each
// takes the locks it needs in the fixed order (presets store, context storage, document storage);
// callers run them on the blocking pool.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "context/presets_store.hpp"
#include "context/storage_root.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

// Each answers the project's own stored context after the change; a value equal to the stored one
// writes nothing (the instructions are rewritten all the same, trimmed).
Result<records::ProjectContext> set_project_mode(const ContextRoot& root, std::string_view project_id,
                                                 records::ContextMode mode);
Result<records::ProjectContext> set_project_response_length(const ContextRoot& root, std::string_view project_id,
                                                            records::ResponseLength length);
Result<records::ProjectContext> set_project_language(const ContextRoot& root, std::string_view project_id,
                                                     std::string_view language);
Result<records::ProjectContext> set_project_instructions(const ContextRoot& root, std::string_view project_id,
                                                         std::string_view instructions);
Result<records::ProjectContext> set_project_job(const ContextRoot& root, std::string_view project_id,
                                                const records::JobContext& job);

// Clears the preset link only when it names `preset_id`; the content stays.
Result<records::ProjectContext> detach_project_preset(const ContextRoot& root, std::string_view project_id,
                                                      std::string_view preset_id);

// Gives `target_id` the context `source_id` uses: a project with its own context is copied with its
// documents (same identifiers and stored names); one that follows its preset unchanged gives a
// context that only names that preset. Answers the target's effective context (the source's stored
// one when both are the same). A target that has a context file or documents directory is refused;
// a failed copy leaves no trace of the target.
Result<records::ProjectContext> clone_project_context(ContextPresetsStore& store, const ContextRoot& root,
                                                      std::string_view source_id, std::string_view target_id);

// Deletes the context files and documents of the projects; invalid identifiers and failures are
// skipped.
void discard_project_contexts(const ContextRoot& root, const std::vector<std::string>& project_ids);

}  // namespace tolvek::context
