#pragma once
// The status the context commands answer with: the context, its limits, whether it still matches its
// preset, and which of its documents have lost their stored file.

#include <filesystem>
#include <vector>

#include "base/fs.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

// Whether the context differs from the default in anything the user set (instructions, job, mode,
// documents, language, response length); the prepared job and document identifiers do not count.
bool context_differs_from_default(const records::ProjectContext& context);

// Pure: reads nothing from disk; `missing_materials` stays absent.
records::ProjectContextStatus build_project_context_status(const records::ProjectContext& context);

// The documents whose stored file is not in `document_dir` (a stored name that may not be joined to
// the directory counts as missing).
std::vector<records::MaterialReference> collect_project_context_status(
    base::FileSystem& fs, const std::vector<records::ProjectMaterial>& materials,
    const std::filesystem::path& document_dir);

}  // namespace tolvek::context
