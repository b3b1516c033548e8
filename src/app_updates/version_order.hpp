#pragma once
// Semantic versions in precedence order: major, minor, patch, then the pre-release identifiers;
// build metadata never counts, so 1.0.0+a and 1.0.0+b are equal.

#include <compare>
#include <string_view>

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace tolvek::app_updates {

std::strong_ordering compare_precedence(const config::SemanticVersion& a, const config::SemanticVersion& b);

// The text trimmed of Unicode white space and parsed.
Result<config::SemanticVersion> parse_trimmed_version(std::string_view text);

}  // namespace tolvek::app_updates
