/*
 * Orders two semantic versions: major, minor and patch are compared as numbers, and only when all
 * three tie are the pre-release texts split at their dots and compared piece by piece. Parsing is
 * left to the config parser.
 */
#include "app_updates/version_order.hpp"

#include <algorithm>
#include <string>

#include "base/text.hpp"

namespace tolvek::app_updates {
namespace {

bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length, compared without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer number is the larger: 10 beats 9 by length alone, and only
  // equal lengths need the comparison of digits.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool an = is_numeric(a), bn = is_numeric(b);
  if (an && bn) return compare_numeric(a, b);
  // A numeric identifier ranks below a textual one, so 1.0.0-1 comes before 1.0.0-alpha.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string_view next_identifier(std::string_view& rest) {
  const std::size_t dot = rest.find('.');
  const std::string_view id = rest.substr(0, dot);
  // Without a dot the rest becomes empty, which ends the caller's loop.
  rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  return id;
}

std::strong_ordering compare_pre_release(std::string_view a, std::string_view b) {
  // A version without pre-release identifiers ranks above every pre-release of it.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  while (!a.empty() && !b.empty()) {
    if (auto order = compare_identifier(next_identifier(a), next_identifier(b)); order != 0) return order;
  }
  // All shared identifiers tied, so the side with some left is greater: alpha.1 ranks above alpha.
  return !a.empty() <=> !b.empty();
}

}  // namespace

std::strong_ordering compare_precedence(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  return compare_pre_release(a.pre_release, b.pre_release);
}

Result<config::SemanticVersion> parse_trimmed_version(std::string_view text) {
  return config::parse_semantic_version(base::trim_white_space(text));
}

}  // namespace tolvek::app_updates
