#pragma once
// The asset table generated from tests/desktop/fixture-dist, and helpers shared by the tests.

#include <filesystem>
#include <string>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "support/paths.hpp"

namespace tolvek::config::fixture {
EmbeddedAssets embedded();
}

namespace tolvek::test {

inline std::filesystem::path fixture_dist() { return std::filesystem::path(source_dir()) / "tests/desktop/fixture-dist"; }

// The folder the program's own table was generated from.
inline std::filesystem::path program_dist() {
  std::filesystem::path built = std::filesystem::path(build_dir()) / "frontend/dist";
  return std::filesystem::exists(built / "index.html") ? built : std::filesystem::path(source_dir()) / "tools/fallback-dist";
}

inline config::GeneratedContext fixture_context() { return config::build_generated_context(config::fixture::embedded()); }

}  // namespace tolvek::test
