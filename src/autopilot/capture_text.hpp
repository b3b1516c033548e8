#pragma once
// Small text helpers of capture analysis: shortening a text to a number of characters, recognising
// a Markdown code-fence opening line, and the fingerprint of an AI workspace that keys a prepared
// mode prompt.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/autopilot_profile.hpp"

namespace tolvek::autopilot {

// Trimmed; longer than `max_chars` characters: the first max_chars - 1, trimmed at the end, and "…".
std::string truncate_at_char_boundary(std::string_view text, std::size_t max_chars);

struct CodeFence {
  std::size_t length = 0;
  char fence = '`';  // '`' or '~'
  std::string_view rest;
  bool operator==(const CodeFence&) const = default;
};

// A line of at most three leading spaces and then at least three backticks or tildes.
std::optional<CodeFence> code_fence_opening(std::string_view line);

// SipHash-1-3 (zero key) of the profile, the project id and the project's context fingerprint.
std::uint64_t ai_workspace_fingerprint(const records::AutopilotProfile& profile, std::string_view project_id,
                                       std::uint64_t context_fingerprint);

}  // namespace tolvek::autopilot
