#pragma once
// The documents commands of the workspace: "job_import", "context_files_pick" and
// "context_file_read".

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::documents {

std::vector<desktop::CommandEntry> documents_commands();

}  // namespace tolvek::documents
