/*
 * Keeps the record of a sign-out in two places: a flag in the store for this run and a file with a
 * fresh UUID for the next. Writing raises the flag before the file is attempted, and removing
 * lowers it before the file is deleted, so the flag does not depend on the disk.
 */
#include "platform/sign_out_marker.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "diagnostics/log.hpp"
#include "platform/error_codes.hpp"

namespace tolvek::platform {
namespace {

constexpr std::uint64_t kMarkerReadCap = 65'536;

}  // namespace

bool SetOncePath::set(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  // The first path wins; later calls change nothing and answer false.
  if (path_) return false;
  path_ = std::move(path);
  return true;
}

std::optional<std::filesystem::path> SetOncePath::get() const {
  std::lock_guard lock(mutex_);
  return path_;
}

Status write_sign_out_marker(PlatformStore& store) {
  store.sign_out_recorded.exchange(true);
  auto path = store.sign_out_marker.get();
  // Without a path the sign-out is recorded in memory only, and that counts as success.
  if (!path) return {};
  auto& fs = base::posix_file_system();
  if (auto parent = base::parent_directory(*path); parent && !base::create_directories_durably(fs, *parent))
    return fail(std::string(kStorageUnavailable));
  auto id = base::new_uuid_v4_string();
  if (!id) return fail(std::string(kStorageUnavailable));
  if (!base::write_file_atomically(fs, *path, std::string_view(*id))) return fail(std::string(kStorageUnavailable));
  return {};
}

std::optional<std::string> read_sign_out_marker(const PlatformStore& store) {
  auto path = store.sign_out_marker.get();
  if (!path) return std::nullopt;
  // A marker is one identifier; anything far larger is not one of ours and reads as unreadable.
  auto bytes = base::read_text_file(base::posix_file_system(), *path, kMarkerReadCap);
  if (!bytes) {
    if (base::is_not_found(bytes.error())) return std::nullopt;
    // Empty text means that something is there but cannot be read; no value means that there is no
    // marker.
    return std::string();
  }
  return std::string(base::trim_white_space(base::utf8_lossy(*bytes)));
}

std::optional<std::string> remove_sign_out_marker(PlatformStore& store) {
  store.sign_out_recorded.exchange(false);
  // Read before the deletion, because the text is the answer when the file cannot be removed. No
  // value means that no marker is left.
  auto text = read_sign_out_marker(store);
  if (!text) return std::nullopt;
  std::error_code error;
  std::filesystem::remove(*store.sign_out_marker.get(), error);
  if (!error || error == std::errc::no_such_file_or_directory) return std::nullopt;
  TOLVEK_LOG_DIAGNOSTIC("Could not remove the sign-out marker");
  return text;
}

}  // namespace tolvek::platform
