#include "desktop/website_data.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"

namespace tolvek::desktop {
namespace {

namespace stdfs = std::filesystem;

// Opened without following a link at the path, so that a link never has its target changed.
Status set_private_mode(const stdfs::path& path, bool directory) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (directory ? O_DIRECTORY : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return {};  // gone meanwhile
    return fail(base::os_error_text(errno));
  }
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = fail(base::os_error_text(errno));
  } else {
    const mode_t wanted = directory ? 0700 : (st.st_mode & 0700);
    if ((st.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) result = fail(base::os_error_text(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace

Result<WebsiteDataDirs> website_data_dirs(const base::EnvLookup& env) {
  auto data = base::xdg_data_home(env);
  if (!data) return fail(std::move(data.error()));
  auto cache = base::xdg_cache_home(env);
  if (!cache) return fail(std::move(cache.error()));
  return WebsiteDataDirs{*data / website_data_folder, *cache / website_data_folder};
}

Status make_private_tree(const stdfs::path& dir) {
  TRY(base::create_directories_durably(base::posix_file_system(), dir, 0700));
  Status first_failure;
  auto note = [&](Status status) {
    if (!status && first_failure) first_failure = std::move(status);
  };
  // An explicit stack: a deep tree cannot exhaust the thread's stack.
  std::vector<stdfs::path> pending{dir};
  while (!pending.empty()) {
    const stdfs::path current = std::move(pending.back());
    pending.pop_back();
    note(set_private_mode(current, true));
    auto entries = base::posix_file_system().list(current);
    if (!entries) {
      if (!base::is_not_found(entries.error())) note(fail(std::move(entries.error().message)));
      continue;
    }
    for (const base::DirEntry& entry : *entries) {
      if (entry.kind == base::FileKind::directory) pending.push_back(current / entry.name);
      else if (entry.kind == base::FileKind::regular) note(set_private_mode(current / entry.name, false));
    }
  }
  return first_failure;
}

Status prepare_website_data(const WebsiteDataDirs& dirs) {
  auto data = make_private_tree(dirs.data);
  auto cache = make_private_tree(dirs.cache);
  return data ? cache : data;
}

}  // namespace tolvek::desktop
