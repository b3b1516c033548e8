#pragma once
// The installation's identity: a random UUID kept in "diagnostics-installation-id" in the
// application-data directory, the user of every crash report. The file is written once, when it
// does not exist, and never rewritten: the account's installation report reads the same file, so a
// damaged one is reported at every start rather than replaced by a new identity.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::diagnostics {

inline constexpr std::string_view kInstallationIdFile = "diagnostics-installation-id";

// Creates the directory (with its parents), then reads the file, or creates it with a new version-4
// UUID (36 bytes, no line break). Answers the identity in lowercase hyphenated form, whatever UUID
// form the file holds; leading and trailing white space is ignored. A file that is not UTF-8 or not
// a UUID, and every file-system failure, fail with their own text and leave the file as it was.
Result<std::string> establish_installation_identity(const std::filesystem::path& app_data_dir);

}  // namespace tolvek::diagnostics
