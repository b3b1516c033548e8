#pragma once
// The asset table generated from tests/desktop/fixture-dist, and helpers shared by the tests.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"
#include "support/main_loop.hpp"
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

// A 400×300 window at the address, answered once its page has finished loading (not shown: the
// caller decides); none, with the failure recorded, when it cannot be created.
inline std::shared_ptr<desktop::Window> open_loaded_window(desktop::App& app, const std::string& label,
                                                           const std::string& title, const std::string& url) {
  config::WindowConfig config;
  config.label = label;
  config.title = title;
  config.url = url;
  config.width = 400;
  config.height = 300;
  auto window = app.create_window(config);
  EXPECT_TRUE(window) << window.error();
  if (!window) return nullptr;
  // Shared: the handler stays with the window and sees its later loads too.
  auto loaded = std::make_shared<std::atomic<bool>>(false);
  (*window)->on_page_load([loaded](bool finished, const std::string&) {
    if (finished) *loaded = true;
  });
  EXPECT_TRUE(run_main_loop_until([&] { return loaded->load(); }));
  return *window;
}

}  // namespace tolvek::test
