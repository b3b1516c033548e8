/*
 * Reads and writes stored presets through the JSON codec and condenses a preset into the summary
 * that gets listed.
 */
#include "records/context_presets.hpp"

#include "base/local_id.hpp"
#include "base/text.hpp"

namespace tolvek::records {

// The view points into this preset's own `id`, so it must not outlive the preset or a change to
// that string.
std::optional<std::string_view> StoredContextPreset::path_id() const {
  if (!base::is_local_id(id)) return std::nullopt;
  return std::string_view(id);
}

ContextPresetSummary context_preset_summary(const StoredContextPreset& preset) {
  // Filled by position, in the member order of `ContextPresetSummary`. Four of the members are
  // strings, so swapping two of them would still compile and put values under the wrong keys.
  return {preset.created_at,
          !base::is_blank(preset.context.custom_instructions),
          preset.id,
          preset.built_in,
          static_cast<std::uint64_t>(preset.context.materials.size()),
          preset.name,
          preset.updated_at};
}

Result<ContextPresetsState> context_presets_state_parse(std::string_view text) {
  return json::from_text<ContextPresetsState>(text);
}
Status stored_context_preset_parse(json::TextReader& reader, StoredContextPreset& out) {
  return json::read(reader, out);
}
Result<StoredContextPreset> stored_context_preset_from_value(const boost::json::value& value) {
  return json::from_value<StoredContextPreset>(value);
}
boost::json::value stored_context_preset_to_value(const StoredContextPreset& preset) {
  return json::to_value(preset);
}
boost::json::value context_presets_state_to_json(const ContextPresetsState& state) { return json::to_value(state); }
std::string context_preset_summaries_to_json(const std::vector<ContextPresetSummary>& summaries) {
  return json::to_text(summaries);
}

}  // namespace tolvek::records
