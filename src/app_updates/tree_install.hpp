#pragma once
// Installing an update package over the installed tree: the package is unpacked into a new folder
// beside the tree, flushed to the disk, and exchanged with the tree in one atomic rename, so that
// the tree's path names the old tree or the new one at every instant, never a mix, even when the
// process is killed half-way. Only then is the old tree removed.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::app_updates {

// A tree the updater may replace holds this file at its root, so that a shared prefix such as /usr
// is never taken for the program's own tree. The package carries it too.
inline constexpr std::string_view kInstalledTreeMarker = ".tolvek-installed-tree";
// The program inside the tree, and the two libraries that its main loads: the application, and the
// PDF text library of the program started as a PDF text worker. The three are always installed
// together, in the same exchange of trees.
inline constexpr std::string_view kProgramInTree = "bin/tolvek";
inline constexpr std::string_view kAppLibraryInTree = "lib/tolvek/libtolvek-app.so";
inline constexpr std::string_view kPdfTextLibraryInTree = "lib/tolvek/libtolvek-pdf-text.so";

// Told each step as it is reached (tests follow the installation with it).
using InstallStep = std::function<void(std::string_view step)>;

// The tree of a program at <tree>/bin/tolvek that carries the marker.
Result<std::filesystem::path> installed_tree_of(const std::filesystem::path& program);

// Installs the package (a .tar.gz) over `tree`. Every failure before the exchange leaves the tree
// untouched and removes what was unpacked. Blocking.
Status install_package_tree(base::ByteView package, const std::filesystem::path& tree, const InstallStep& step = {});

}  // namespace tolvek::app_updates
