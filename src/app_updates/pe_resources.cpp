/*
 * Reads little-endian numbers from the bytes of a PE file and builds two lookups on them:
 * rva_to_file_offset walks the section headers, and read_resource_directory lists one directory. A
 * read past the end gives nothing, and each lookup decides whether that skips one header or ends
 * the whole call.
 */
#include "app_updates/pe_resources.hpp"

#include <algorithm>

namespace tolvek::app_updates {

std::optional<std::uint16_t> read_u16(base::ByteView bytes, std::uint64_t at) {
  // Subtracting from the size, instead of adding to `at`, keeps a huge offset from wrapping past
  // the test.
  if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::optional<std::uint32_t> read_u32(base::ByteView bytes, std::uint64_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::optional<std::uint32_t> rva_to_file_offset(std::uint64_t section_table, std::uint16_t section_count,
                                                base::ByteView bytes, std::uint32_t rva) {
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = section_table + 40 * i;
    const auto virtual_size = read_u32(bytes, header + 8);
    const auto virtual_address = read_u32(bytes, header + 12);
    const auto raw_size = read_u32(bytes, header + 16);
    const auto raw_pointer = read_u32(bytes, header + 20);
    if (!virtual_size || !virtual_address || !raw_size || !raw_pointer) continue;
    const std::uint32_t end = *virtual_address + std::max(*virtual_size, *raw_size);
    // A section at 0x1000 stored at 0x400 puts rva 0x1010 at 0x410. The result is not compared
    // with the buffer's length here; read_u16 and read_u32 do that when it is used.
    if (*virtual_address <= rva && rva < end) return static_cast<std::uint32_t>(rva - *virtual_address + *raw_pointer);
  }
  return std::nullopt;
}

std::optional<std::vector<ResourceEntry>> read_resource_directory(base::ByteView bytes, std::uint64_t offset) {
  // The header first, so that no sum below can wrap.
  if (offset > bytes.size() || bytes.size() - offset < 16) return std::nullopt;
  const auto named = read_u16(bytes, offset + 12);
  const auto ids = read_u16(bytes, offset + 14);
  if (!named || !ids) return std::nullopt;
  // 3 named and 2 numbered entries give 5. Entries past the bound are dropped without an error,
  // and an empty directory gives an empty list, not nothing.
  const std::size_t count = std::min<std::size_t>(std::size_t{*named} + *ids, kMaxResourceDirectoryEntries);
  std::vector<ResourceEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + 16 + 8 * i;
    const auto name = read_u32(bytes, at);
    const auto target = read_u32(bytes, at + 4);
    if (!name || !target) return std::nullopt;
    entries.push_back({*name, *target});
  }
  return entries;
}

}  // namespace tolvek::app_updates
