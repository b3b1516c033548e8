#pragma once
// Local identifiers (of projects, presets, materials): 1 to 64 characters, each an ASCII letter, an
// ASCII digit, "-" or "_". Checked before an identifier becomes part of a path, so that it can never
// name another directory ("..", "/", NUL and the like are all outside the set).

#include <string_view>

namespace tolvek::base {

inline constexpr std::size_t kLocalIdMaxLength = 64;

constexpr bool is_local_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

constexpr bool is_local_id(std::string_view text) {
  if (text.empty() || text.size() > kLocalIdMaxLength) return false;
  for (char c : text) {
    if (!is_local_id_char(c)) return false;
  }
  return true;
}

}  // namespace tolvek::base
