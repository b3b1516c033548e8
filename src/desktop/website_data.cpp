/*
 * Works out where the web views keep their storage and closes both trees to other users.
 * website_data_dirs only builds the two paths; prepare_website_data then runs make_private_tree on
 * each, which creates the folder and walks all that lies under it. An entry that fails does not
 * stop the walk: the failure is kept and returned at the end.
 */
#include "desktop/website_data.hpp"

#include <cerrno>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"

namespace tolvek::desktop {
namespace {

namespace stdfs = std::filesystem;

Status make_private(const stdfs::path& path, bool directory) {
  auto made = base::restrict_to_owner(path, directory);
  if (!made && made.error().code == ENOENT) return {};  // gone meanwhile
  return base::to_result(std::move(made));
}

}  // namespace

Result<WebsiteDataDirs> website_data_dirs(const base::EnvLookup& env) {
  const stdfs::path data = TRY(base::xdg_data_home(env));
  const stdfs::path cache = TRY(base::xdg_cache_home(env));
  return WebsiteDataDirs{data / website_data_folder, cache / website_data_folder};
}

Status make_private_tree(const stdfs::path& dir) {
  TRY(base::create_directories_durably(base::posix_file_system(), dir, 0700));
  Status first_failure;
  auto note = [&](Status status) {
    // An ok Status tests true, so only the first failure is stored and later ones are dropped.
    if (!status && first_failure) first_failure = std::move(status);
  };
  // An explicit stack: a deep tree cannot exhaust the thread's stack.
  std::vector<stdfs::path> pending{dir};
  while (!pending.empty()) {
    const stdfs::path current = std::move(pending.back());
    pending.pop_back();
    note(make_private(current, true));
    auto entries = base::posix_file_system().list(current);
    if (!entries) {
      if (!base::is_not_found(entries.error())) note(fail(std::move(entries.error().message)));
      continue;
    }
    for (const base::DirEntry& entry : *entries) {
      if (entry.kind == base::FileKind::directory) pending.push_back(current / entry.name);
      else if (entry.kind == base::FileKind::regular) note(make_private(current / entry.name, false));
    }
  }
  return first_failure;
}

Status prepare_website_data(const WebsiteDataDirs& dirs) {
  // Both trees are walked before either result is looked at, so a failure in the data tree does
  // not leave the cache tree untouched. When both fail, the data tree's failure is returned.
  auto data = make_private_tree(dirs.data);
  auto cache = make_private_tree(dirs.cache);
  return data ? cache : data;
}

}  // namespace tolvek::desktop
