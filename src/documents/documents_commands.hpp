#pragma once
// The documents commands of the workspace: "job_import", "context_files_pick" and
// "context_file_read".

#include <string>
#include <vector>

#include "desktop/dispatch.hpp"
#include "desktop/plugins/dialogs.hpp"

namespace tolvek::documents {

std::vector<desktop::CommandEntry> documents_commands();

// The dialog of "context_files_pick": several files, one "Documents" filter over the extensions,
// the product's name and what is chosen as its title, no starting folder of its own.
desktop::FileDialogOptions context_picker_dialog_options(const std::vector<std::string>& extensions);

}  // namespace tolvek::documents
