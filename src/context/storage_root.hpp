#pragma once
// Where the context code keeps its files: the application-data directory and the file-system seam
// every operation goes through (the real one in the program, a fault-injecting one in tests).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::context {

struct ContextRoot {
  base::FileSystem* fs = &base::posix_file_system();
  std::filesystem::path data_dir;
  // The account signed in now, which a project context file records as its first writer; without
  // it (tools, tests of other behaviour) new files record none.
  std::function<Result<std::optional<std::string>>()> signed_in_account = {};

  base::FileSystem& files() const { return *fs; }
};

// The application's data directory on the real file system, or the path resolver's error, with the
// signed-in account of the App's owned-id guard.
Result<ContextRoot> context_root(const desktop::App& app);

// The directory names inside the application-data directory.
inline constexpr const char* kProjectContextDirName = "project-context";
inline constexpr const char* kProjectMaterialsDirName = "project-materials";
inline constexpr const char* kPresetsFileName = "context-presets.json";
inline constexpr const char* kPresetMaterialsDirName = "context-preset-materials";

}  // namespace tolvek::context
