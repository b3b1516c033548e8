#pragma once
// Rules every preset operation shares: the identifier format, the change time, the list order and
// the preset's context seen as a project's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/context_presets.hpp"

namespace tolvek::context {

// 7 to 64 bytes: "preset-" and then ASCII letters, digits and "-" only.
bool is_preset_id(std::string_view id);
Status invalid_preset_id_error(std::string_view id);

// Whole Unix milliseconds in decimal; "0" before the epoch.
std::string now_unix_millis_text();
// The larger of now and the previous value plus one (saturating), in decimal.
std::string next_updated_at(std::string_view previous);
std::string next_updated_at(std::string_view previous, std::int64_t now_unix_ms);
// A stored time as a number: one optional "+", then decimal digits that fit in 128 bits; else 0.
unsigned __int128 read_preset_time(std::string_view text);

// Built-in presets first, then by creation time, then by identifier (bytes).
std::vector<records::ContextPresetSummary> sort_context_presets(const std::vector<records::StoredContextPreset>& presets);

// The stored preset with the identifier; none when there is none.
records::StoredContextPreset* find_preset(records::ContextPresetsState& state, std::string_view id);

// The preset's context with its identifier as `presetId` and `presetModified` false.
records::ProjectContext preset_as_project_context(const records::StoredContextPreset& preset);

// The preset's live documents directory in context-preset-materials, or none when its identifier may
// not name a directory.
std::optional<std::filesystem::path> preset_materials_dir(const std::filesystem::path& materials_root,
                                                          std::string_view preset_id);

}  // namespace tolvek::context
