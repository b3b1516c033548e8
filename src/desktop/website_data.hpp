#pragma once
// The web views' own storage: local storage, IndexedDB, service-worker and HTTP caches. WebKit keeps
// it under <data home>/tolvek and <cache home>/tolvek, apart from the application-data folder. Local
// storage holds session context ids (and may hold pending work), so both trees are kept as private
// as the data folder: folders 0700, files without any access for the group or others.

#include <filesystem>
#include <string_view>

#include "base/app_paths.hpp"
#include "base/result.hpp"

namespace tolvek::desktop {

// The name of the web storage folder under each base directory.
inline constexpr std::string_view website_data_folder = "tolvek";

struct WebsiteDataDirs {
  std::filesystem::path data;   // $XDG_DATA_HOME/tolvek
  std::filesystem::path cache;  // $XDG_CACHE_HOME/tolvek
};

Result<WebsiteDataDirs> website_data_dirs(const base::EnvLookup& env = base::process_env());

// Creates `dir` (and missing folders above it, 0700) when absent, then makes it and everything in it
// private: every folder 0700, every regular file keeps only its owner's bits. Symbolic links are
// neither followed nor changed; other kinds of entries are left alone.
Status make_private_tree(const std::filesystem::path& dir);

// Both storage trees, before the web views use them.
Status prepare_website_data(const WebsiteDataDirs& dirs);

}  // namespace tolvek::desktop
