#pragma once
// context-presets.json: the stored presets, and the short summaries the preset commands list.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/codec.hpp"
#include "records/project_context.hpp"

namespace tolvek::records {

inline constexpr std::string_view kBuiltInPresetId = "preset-default";

struct StoredContextPreset {
  bool built_in = false;
  ProjectContext context;
  // Unix milliseconds as decimal text.
  std::string created_at;
  std::string id;
  std::string name;
  std::string updated_at;

  // `id` when it may name a file or directory (local identifier rule); none otherwise.
  std::optional<std::string_view> path_id() const;

  bool operator==(const StoredContextPreset&) const = default;
};

constexpr auto json_record(std::type_identity<StoredContextPreset>) {
  namespace j = tolvek::json;
  using P = StoredContextPreset;
  return j::record<P>("StoredContextPreset", j::defaulted("builtIn", &P::built_in),
                      j::required("context", &P::context), j::required("createdAt", &P::created_at),
                      j::required("id", &P::id), j::required("name", &P::name),
                      j::required("updatedAt", &P::updated_at));
}

struct ContextPresetsState {
  std::vector<StoredContextPreset> presets;
  // Not part of the JSON form: entries of "presets" the store could not read, kept as found and
  // written back after the readable ones; and whether it repaired a preset's mode while loading.
  std::vector<boost::json::value> unreadable;
  bool mode_repaired = false;
  // Not part of the JSON form: the file's top level was not the object with a "presets" array this
  // program writes, so the next save keeps a copy of it first.
  bool unexpected_shape = false;
};

constexpr auto json_record(std::type_identity<ContextPresetsState>) {
  namespace j = tolvek::json;
  using S = ContextPresetsState;
  return j::record<S>("ContextPresetsState", j::defaulted("presets", &S::presets));
}

// Only written.
struct ContextPresetSummary {
  std::string created_at;
  bool has_instructions = false;
  std::string id;
  bool is_built_in = false;
  std::uint64_t material_count = 0;
  std::string name;
  std::string updated_at;
  bool operator==(const ContextPresetSummary&) const = default;
};

constexpr auto json_record(std::type_identity<ContextPresetSummary>) {
  namespace j = tolvek::json;
  using S = ContextPresetSummary;
  return j::record<S>("ContextPresetSummary", j::required("createdAt", &S::created_at),
                      j::required("hasInstructions", &S::has_instructions), j::required("id", &S::id),
                      j::required("isBuiltIn", &S::is_built_in), j::required("materialCount", &S::material_count),
                      j::required("name", &S::name), j::required("updatedAt", &S::updated_at));
}

ContextPresetSummary context_preset_summary(const StoredContextPreset& preset);

// A whole presets file (one value, only blanks after it); one unreadable preset fails it all.
Result<ContextPresetsState> context_presets_state_parse(std::string_view text);
Status stored_context_preset_parse(json::TextReader& reader, StoredContextPreset& out);
// One entry of "presets"; the caller keeps the value (and carries it along when this fails).
Result<StoredContextPreset> stored_context_preset_from_value(const boost::json::value& value);
boost::json::value stored_context_preset_to_value(const StoredContextPreset& preset);
// {"presets": [...]} as a parsed value, without the unreadable entries (the store appends them).
boost::json::value context_presets_state_to_json(const ContextPresetsState& state);
// Compact array of summaries; "[]" when empty.
std::string context_preset_summaries_to_json(const std::vector<ContextPresetSummary>& summaries);

}  // namespace tolvek::records
