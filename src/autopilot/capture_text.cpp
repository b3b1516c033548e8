#include "autopilot/capture_text.hpp"

#include "autopilot/hash_feed.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"

namespace tolvek::autopilot {
std::string truncate_at_char_boundary(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (base::count_scalars(trimmed) <= max_chars) return std::string(trimmed);
  if (max_chars <= 1) return std::string(base::truncate_scalars(trimmed, max_chars));
  std::string out(base::trim_white_space_end(base::truncate_scalars(trimmed, max_chars - 1)));
  out += "\u2026";
  return out;
}

std::optional<CodeFence> code_fence_opening(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces > 3 || spaces == line.size()) return std::nullopt;
  const char fence = line[spaces];
  if (fence != '`' && fence != '~') return std::nullopt;
  std::size_t end = spaces;
  while (end < line.size() && line[end] == fence) ++end;
  if (end - spaces < 3) return std::nullopt;
  return CodeFence{end - spaces, fence, line.substr(end)};
}

std::uint64_t ai_workspace_fingerprint(const records::AutopilotProfile& profile, std::string_view project_id,
                                       std::uint64_t context_fingerprint) {
  base::SipHasher h({0, 0}, 1, 3);
  feed_number(h, profile.materials.size());
  for (const auto& material : profile.materials) {
    feed_text(h, material.id);
    feed_text(h, material.file_name);
    feed_text(h, material.mime_type);
    feed_text(h, material.local_file_name().value_or(std::string_view{}));
  }
  feed_text(h, profile.custom_instructions);
  feed_text(h, profile.mode);
  feed_text(h, profile.answer_style);
  feed_text(h, profile.model);
  feed_text(h, profile.thinking_level);
  feed_optional(h, profile.cv_file_name);
  feed_optional(h, profile.cv_text);
  feed_text(h, project_id);
  feed_number(h, context_fingerprint);
  return h.finish();
}

}  // namespace tolvek::autopilot
