#pragma once
// The update package: a gzip-compressed tar of the installed tree. Read as a stream, entry by entry;
// only directories and regular files are accepted, with relative paths that stay inside the tree.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::app_updates {

// Bounds against a package that would unpack without end.
inline constexpr std::uint64_t kMaxUnpackedBytes = 4ull * 1024 * 1024 * 1024;
inline constexpr std::size_t kMaxPackageEntries = 100'000;

struct PackageEntry {
  std::string path;  // relative, "/"-separated, no "." or ".." parts, no trailing "/"
  bool directory = false;
  std::uint32_t mode = 0;  // permission bits only (setuid, setgid and sticky dropped)
  std::uint64_t size = 0;
};

// Receives an entry's content in pieces, in order.
using ContentSink = std::function<Status(std::string_view piece)>;
// Called per entry; for a file it answers where its content goes.
using EntryVisitor = std::function<Result<ContentSink>(const PackageEntry& entry)>;

Status read_package_archive(base::ByteView gzip_bytes, const EntryVisitor& visit);

}  // namespace tolvek::app_updates
