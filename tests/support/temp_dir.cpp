/*
 * Chooses a root, has mkdtemp make a uniquely named folder under it, and deletes the whole tree in
 * the destructor, trying once more after giving the owner's permissions back. Removal errors go to
 * an error_code, because an exception leaving a destructor would end the program.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tolvek::test {

std::filesystem::path temp_root() {
  if (const char* root = std::getenv("TOLVEK_TEST_ROOT"); root != nullptr && *root != '\0') return root;
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : tmp;
}

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (temp_root() / std::string(prefix)).string() + ".XXXXXX";
  // mkdtemp writes the random suffix over the X's in place, so `pattern` is the folder's real name
  // only once this has succeeded.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (!ec) return;
  // A test may have taken the permissions away from a folder inside (to provoke a failed write):
  // give them back, then remove again.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // Each folder gets its permissions back before increment() steps down into it. Links are passed
  // over, since permissions() would follow them to their target.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tolvek::test
