#pragma once
// The bodies of the commands that add a document to a project, remove one, and report a project's
// context status. Each takes the locks it needs in the fixed order; callers run them on the
// blocking pool. The document is validated before any lock (validate_context_document).

#include <string_view>

#include "base/result.hpp"
#include "context/document_validation.hpp"
#include "context/effective_context.hpp"
#include "context/storage_root.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

// Under the context-storage lock: load, add, mark the context changed, save. When the save fails the
// written file is removed again, so a document file never outlives a failed add.
Result<records::ProjectContext> add_document_to_project(const ContextRoot& root, std::string_view project_id,
                                                        std::string_view file_name, const ValidatedDocument& document);

// Under the context-storage lock: load, remove (saving the context), answer the context.
Result<records::ProjectContext> remove_document_from_project(const ContextRoot& root, std::string_view project_id,
                                                             std::string_view material_id);

// The status of a project's effective context with the documents whose stored file is missing.
records::ProjectContextStatus project_context_status_with_missing(base::FileSystem& fs,
                                                                  const EffectiveProjectContext& effective);

}  // namespace tolvek::context
