#pragma once
// Checks on single path components that come from outside before they are joined to a directory.

#include <string_view>

namespace tolvek::base {

// One plain component: not empty, not "." or "..", and without "/" or NUL. Joined to a directory it
// names an entry of that directory and nothing else.
constexpr bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

}  // namespace tolvek::base
