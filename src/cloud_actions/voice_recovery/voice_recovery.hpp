#pragma once
// Listen answers that outlived the program that asked for them: cloud_voice_pending hands back, for
// the signed-in account, every finished answer whose pending marker is still on disk (and settles the
// other markers on the way), and cloud_voice_acknowledge removes an answer's marker once a stored
// session records it, so that it is handed back no more.

#include <filesystem>
#include <vector>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "desktop/dispatch.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::cloud_actions {

inline constexpr std::string_view kCloudResultNotSaved = "CLOUD_RESULT_NOT_SAVED";

std::vector<desktop::CommandEntry> cloud_voice_commands();

// Removes the answer's pending marker when a stored session of `owner` lists `action` among its
// cloud actions: "CLOUD_RESULT_NOT_SAVED" when none does, "ACTION_STORAGE_UNAVAILABLE" when the
// sessions cannot be read or the marker cannot be removed. A marker already gone counts as removed.
Status remove_acknowledged_voice_result(store::SessionsStore& sessions, const std::filesystem::path& data_dir,
                                        const base::Uuid& owner, const base::Uuid& action);

}  // namespace tolvek::cloud_actions
