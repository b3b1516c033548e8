#include "desktop/plugins/text_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/random.hpp"

namespace tolvek::desktop {
namespace {

std::string errno_text(std::string_view what, const std::filesystem::path& path) {
  return fmt::format("Could not {} {}: {}", what, path.string(), std::strerror(errno));
}

Status write_all(int fd, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text("write", path));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::string>();
    return fail(fmt::format("Could not read {}", path.string()));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(fmt::format("Could not read {}", path.string()));
  return std::optional<std::string>(text.str());
}

Status replace_text_file(const std::filesystem::path& requested, std::string_view text) {
  std::error_code ec;
  std::filesystem::path path = requested;
  if (std::filesystem::is_symlink(requested, ec)) {
    path = std::filesystem::weakly_canonical(requested, ec);
    if (ec) return fail(fmt::format("Could not follow the link {}: {}", requested.string(), ec.message()));
  }
  const auto dir = path.parent_path();
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Could not create {}: {}", dir.string(), ec.message()));
  mode_t mode = 0644;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  auto suffix = base::random_alnum(12);
  if (!suffix) return fail(suffix.error());
  const auto temp = dir / fmt::format(".{}.{}.tmp", path.filename().string(), *suffix);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text("create", temp));
  Status written = write_all(fd, text, temp);
  if (written && ::fchmod(fd, mode) != 0) written = fail(errno_text("set the mode of", temp));
  if (written && ::fsync(fd) != 0) written = fail(errno_text("flush", temp));
  if (::close(fd) != 0 && written) written = fail(errno_text("close", temp));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(errno_text("replace", path));
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // The rename itself becomes durable with the directory.
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace tolvek::desktop
