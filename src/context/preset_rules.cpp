/*
 * Checks preset identifiers, works out change times and orders the list of presets. Times are kept
 * as decimal text; read_preset_time turns them into 128-bit numbers, which next_updated_at and the
 * sorting compare, so that "9" comes before "10". The identifier check also guards the building of
 * a documents path.
 */
#include "context/preset_rules.hpp"

#include <algorithm>

#include "base/clock.hpp"
#include "context/errors.hpp"

namespace tolvek::context {

namespace {

std::string u128_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string out;
  // Digits come out last first, so 120 collects as "021" and is reversed below.
  while (v > 0) {
    out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

constexpr unsigned __int128 kU128Max = ~static_cast<unsigned __int128>(0);

}  // namespace

bool is_preset_id(std::string_view id) {
  if (id.size() < 7 || id.size() > 64 || !id.starts_with("preset-")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The pointer leads into state.presets, so adding or erasing presets can leave it dangling.
records::StoredContextPreset* find_preset(records::ContextPresetsState& state, std::string_view id) {
  for (auto& p : state.presets) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

Status invalid_preset_id_error(std::string_view id) {
  if (!is_preset_id(id)) return fail(std::string(errors::kInvalidPresetId));
  return {};
}

unsigned __int128 read_preset_time(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  unsigned __int128 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. If the maximum
    // were 255, 25 followed by 5 would pass, but 25 followed by 6 would not, as (255 - 6) / 10 is
    // 24.
    if (v > (kU128Max - digit) / 10) return 0;
    v = v * 10 + digit;
  }
  return v;
}

std::string now_unix_millis_text() {
  const auto ms = base::unix_ms_now();
  return ms < 0 ? "0" : std::to_string(ms);
}

// The time moves forward even when the clock has gone back: previous "1000" with now 900 gives
// "1001", with now 5000 gives "5000".
std::string next_updated_at(std::string_view previous, std::int64_t now_unix_ms) {
  unsigned __int128 next = read_preset_time(previous);
  if (next != kU128Max) ++next;
  const unsigned __int128 now = now_unix_ms < 0 ? 0 : static_cast<unsigned __int128>(now_unix_ms);
  return u128_text(std::max(next, now));
}

std::string next_updated_at(std::string_view previous) { return next_updated_at(previous, base::unix_ms_now()); }

std::vector<records::ContextPresetSummary> sort_context_presets(const std::vector<records::StoredContextPreset>& presets) {
  std::vector<const records::StoredContextPreset*> order;
  for (const auto& p : presets) order.push_back(&p);
  // An unreadable creation time counts as 0 and so sorts early within its group.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (a->built_in != b->built_in) return a->built_in;
    const auto ta = read_preset_time(a->created_at), tb = read_preset_time(b->created_at);
    if (ta != tb) return ta < tb;
    return a->id < b->id;
  });
  std::vector<records::ContextPresetSummary> out;
  for (const auto* p : order) out.push_back(records::context_preset_summary(*p));
  return out;
}

records::ProjectContext preset_as_project_context(const records::StoredContextPreset& preset) {
  records::ProjectContext context = preset.context;
  context.preset_id = preset.id;
  context.preset_modified = false;
  context.repaired = false;
  return context;
}

std::optional<std::filesystem::path> preset_materials_dir(const std::filesystem::path& materials_root,
                                                          std::string_view preset_id) {
  // Without this check an identifier with path separators could lead outside materials_root.
  if (!is_preset_id(preset_id)) return std::nullopt;
  return materials_root / std::string(preset_id);
}

}  // namespace tolvek::context
