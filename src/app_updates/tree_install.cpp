/*
 * Replaces an installed program tree with the contents of an update package. install_package_tree
 * clears old leftovers, unpacks into a fresh folder beside the tree, checks the result, flushes it
 * to the disk and then swaps the two folders. unpack does its work as the visitor of
 * read_package_archive, with the currently open file shared between the visitor and the sink it
 * returns. Before the swap, a failure removes the new folder; after it, errors are ignored because
 * the new tree is in place.
 */
#include "app_updates/tree_install.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app_updates/cache_files.hpp"
#include "app_updates/package_archive.hpp"
#include "base/fs.hpp"

namespace tolvek::app_updates {
namespace {

namespace fs = std::filesystem;

// For /opt/tolvek this gives "tolvek.update-". The new folder's name and the cleanup both use it,
// so what an interrupted run leaves can be found again.
std::string staging_prefix(const fs::path& tree) { return tree.filename().string() + ".update-"; }

// What earlier installations left beside the tree (a folder being unpacked, or an old tree not yet
// removed when the process ended).
void remove_leftovers(const fs::path& tree) {
  std::error_code error;
  const std::string prefix = staging_prefix(tree);
  // Collected first, since it is unspecified what a directory iterator shows of changes made
  // during its walk. Errors are ignored: a leftover does not stop mkdtemp from choosing another
  // name.
  std::vector<fs::path> found;
  for (fs::directory_iterator it(tree.parent_path(), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  for (const auto& path : found) fs::remove_all(path, error);
}

Status has_marker(const fs::path& tree) {
  struct stat info {};
  if (::lstat((tree / kInstalledTreeMarker).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(fmt::format("{} is not an installed Tolvek tree (it has no {} file)", tree.string(), kInstalledTreeMarker));
  return {};
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }
  Status finish() {
    if (::fsync(fd_) != 0) return fail(base::os_error_text(errno));
    // Given up before close, because Linux releases the descriptor even when close fails, and the
    // destructor must not close it again.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return fail(base::os_error_text(errno));
    return {};
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(base::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

Status make_directories(const fs::path& dir) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return fail(fmt::format("Could not create {}: {}", dir.string(), error.message()));
  return {};
}

// File modes become (mode | 0600) & 0755, so 0444 turns into 0644 and 0777 into 0755: the owner
// can read and write, and nobody else can write.
Status unpack(base::ByteView package, const fs::path& staging, const InstallStep& step) {
  std::shared_ptr<OpenFile> open_file;
  TRY(read_package_archive(package, [&](const PackageEntry& entry) -> Result<ContentSink> {
    // The archive reader does not announce a file's end, so the previous file is flushed when the
    // next entry arrives, and the last one after the walk.
    if (open_file) TRY(open_file->finish());
    open_file.reset();
    const fs::path target = staging / entry.path;
    if (entry.directory) {
      TRY(make_directories(target));
      return ContentSink{};
    }
    TRY(make_directories(target.parent_path()));
    // A name the package repeats, or one that is a folder already, is refused rather than merged.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (entry.mode | 0600) & 0755);
    if (fd < 0) return fail(fmt::format("Could not write {} of the update: {}", entry.path, base::os_error_text(errno)));
    // Owned before fchmod, so that a failure there still closes the descriptor.
    open_file = std::make_shared<OpenFile>(fd);
    // The mode asked for, beyond what the process's umask lets through at creation.
    if (::fchmod(fd, (entry.mode | 0600) & 0755) != 0) return fail(base::os_error_text(errno));
    if (step) step(fmt::format("file {}", entry.path));
    return ContentSink([file = open_file](std::string_view piece) { return write_all(file->fd(), piece); });
  }));
  if (open_file) TRY(open_file->finish());
  return {};
}

Status check_unpacked(const fs::path& staging) {
  struct stat info {};
  if (::lstat((staging / kProgramInTree).c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
    return fail(fmt::format("the update package holds no program at {}", kProgramInTree));
  // A program without its application library would start only as a PDF text worker.
  if (::lstat((staging / kAppLibraryInTree).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(fmt::format("the update package holds no application library at {}", kAppLibraryInTree));
  // Without its PDF text library, the program would read no PDF's text.
  if (::lstat((staging / kPdfTextLibraryInTree).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(fmt::format("the update package holds no PDF text library at {}", kPdfTextLibraryInTree));
  // Without the marker, has_marker would refuse the next update of this tree.
  if (::lstat((staging / kInstalledTreeMarker).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail(fmt::format("the update package has no {} file", kInstalledTreeMarker));
  return {};
}

// Every folder of the new tree, deepest first, then the tree itself.
Status sync_tree(const fs::path& root) {
  std::vector<fs::path> dirs;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) dirs.push_back(it->path());
  if (error) return fail(error.message());
  // The walk lists a folder before what it contains, so going backwards reaches children before
  // their parents. File contents were flushed in finish; this flushes the names.
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) TRY(sync_directory(*it));
  return sync_directory(root);
}

}  // namespace

// Works on the path as given, without resolving links: /opt/tolvek/bin/tolvek gives /opt/tolvek.
Result<fs::path> installed_tree_of(const fs::path& program) {
  if (program.parent_path().filename() != "bin" || program.filename() != "tolvek")
    return fail(fmt::format("{} does not run from an installed tree (bin/tolvek)", program.string()));
  fs::path tree = program.parent_path().parent_path();
  TRY(has_marker(tree));
  return tree;
}

Status install_package_tree(base::ByteView package, const fs::path& tree, const InstallStep& step) {
  TRY(has_marker(tree));
  // Must come before mkdtemp, or it would delete the new folder. It would equally delete the
  // folder of a second installation of this tree, so two may not overlap.
  remove_leftovers(tree);
  std::string pattern = (tree.parent_path() / (staging_prefix(tree) + "XXXXXX")).string();
  // mkdtemp writes the chosen name into pattern, so staging is taken from it afterwards. The
  // folder lies beside the tree because a rename cannot cross file systems.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail(fmt::format("Could not make a folder beside {}: {}", tree.string(), base::os_error_text(errno)));
  const fs::path staging = pattern;
  if (step) step("unpacking");
  // Until the exchange, a failure removes the new folder and the tree stays as it is.
  auto abandoned = [&staging](std::string text) -> Status {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return fail(std::move(text));
  };
  if (auto unpacked = unpack(package, staging, step); !unpacked) return abandoned(unpacked.error());
  // mkdtemp makes the folder with mode 0700, which would keep other users out of the installed
  // tree.
  if (::chmod(staging.c_str(), 0755) != 0) return abandoned(base::os_error_text(errno));
  if (auto checked = check_unpacked(staging); !checked) return abandoned(checked.error());
  if (step) step("unpacked");
  if (auto synced = sync_tree(staging); !synced) return abandoned(synced.error());
  if (auto synced = sync_directory(tree.parent_path()); !synced) return abandoned(synced.error());
  if (step) step("synced");
  // Both paths must exist for an exchange. Afterwards staging names the old tree, so the removal
  // below deletes the old version.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, tree.c_str(), RENAME_EXCHANGE) != 0)
    return abandoned(fmt::format("Could not put the new tree in place of {}: {}", tree.string(), base::os_error_text(errno)));
  if (step) step("swapped");
  // The exchange is on the disk before the old tree goes; from here on the new tree is installed.
  (void)sync_directory(tree.parent_path());
  std::error_code ignored;
  // If this fails, the old tree keeps its ".update-" name and the next installation's
  // remove_leftovers tries again.
  fs::remove_all(staging, ignored);
  if (step) step("removed");
  return {};
}

}  // namespace tolvek::app_updates
