#pragma once
// The AI workspace profile in autopilot-profile.json, with its documents in ai-materials: read into
// the capture-analysis store on first use, a damaged file moved aside, the model pinned, a legacy CV
// turned into a document, and the file written back after such a change. Without a file the
// workspace runs on the defaults; nothing here creates the file.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "records/autopilot_profile.hpp"

namespace tolvek::autopilot {

inline constexpr std::string_view kAiWorkspaceFileName = "autopilot-profile.json";
inline constexpr std::string_view kAiWorkspaceDamagedFileName = "autopilot-profile.json.corrupt";
inline constexpr std::string_view kAiMaterialsDirName = "ai-materials";
inline constexpr std::string_view kPinnedAiModel = "qwen/qwen3.6-27b";

records::AutopilotProfile default_autopilot_profile();

// The profile in the file, or none when there is no usable file. Fails only when the
// application-data directory could not be resolved (that error is passed in); every other problem
// is logged and answers none or the profile unsaved. The store keeps what this answers, so the file
// is read once for the life of the process.
Result<std::optional<records::AutopilotProfile>> read_ai_workspace(const Result<std::filesystem::path>& app_data_dir,
                                                                   base::FileSystem& fs = base::posix_file_system());

}  // namespace tolvek::autopilot
