#pragma once
// The pieces of a Windows PE file that the version reader walks: section lookup of a relative
// virtual address and one resource directory. Every offset is checked against the buffer's length
// before it is read; nothing here reads outside `bytes`.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.hpp"

namespace tolvek::app_updates {

// At most this many entries are read from one resource directory.
inline constexpr std::size_t kMaxResourceDirectoryEntries = 4096;

struct ResourceEntry {
  std::uint32_t name_or_id = 0;
  std::uint32_t offset = 0;  // high bit set: a subdirectory; low 31 bits from the resource table's start
};

std::optional<std::uint16_t> read_u16(base::ByteView bytes, std::uint64_t at);
std::optional<std::uint32_t> read_u32(base::ByteView bytes, std::uint64_t at);

// The file offset of `rva` through the first section (in table order) that holds it; headers that
// lie beyond the buffer are skipped. Sums wrap in 32 bits, as the format's fields do.
std::optional<std::uint32_t> rva_to_file_offset(std::uint64_t section_table, std::uint16_t section_count,
                                                base::ByteView bytes, std::uint32_t rva);

// The entries of the directory at `offset`; nothing when its header or any entry read lies beyond
// the buffer.
std::optional<std::vector<ResourceEntry>> read_resource_directory(base::ByteView bytes, std::uint64_t offset);

}  // namespace tolvek::app_updates
