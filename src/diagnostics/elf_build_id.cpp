/*
 * Walks the notes by their own size fields to find the raw id, and separately turns such an id
 * into its text form. The two functions share no state; an empty id gives an all-zero identifier.
 */
#include "diagnostics/elf_build_id.hpp"

#include <elf.h>

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "base/hex.hpp"

namespace tolvek::diagnostics {

std::string gnu_build_id_in_notes(std::string_view notes) {
  for (std::size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
    Elf64_Nhdr note;
    // Copied out because the bytes may not be aligned for an Elf64_Nhdr.
    std::memcpy(&note, notes.data() + at, sizeof note);
    const std::size_t name_at = at + sizeof note;
    // Sizes are padded to 4: a 5-byte name takes 8 bytes, a 20-byte description stays at 20.
    const std::size_t desc_at = name_at + ((std::size_t{note.n_namesz} + 3) & ~std::size_t{3});
    const std::size_t next = desc_at + ((std::size_t{note.n_descsz} + 3) & ~std::size_t{3});
    if (next > notes.size()) break;
    // The 4 counts the terminating NUL, which memcmp compares too.
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(notes.data() + name_at, "GNU", 4) == 0)
      return std::string(notes.substr(desc_at, note.n_descsz));
    at = next;
  }
  return {};
}

std::string debug_id_of_build_id(std::string_view build_id) {
  std::array<std::uint8_t, 16> guid{};
  for (std::size_t i = 0; i < guid.size() && i < build_id.size(); ++i) guid[i] = static_cast<std::uint8_t>(build_id[i]);
  // Id bytes 01 to 08 come out as 04030201-0605-0807.
  std::swap(guid[0], guid[3]);
  std::swap(guid[1], guid[2]);
  std::swap(guid[4], guid[5]);
  std::swap(guid[6], guid[7]);
  const std::string hex = base::hex_encode(guid);
  return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4),
                     hex.substr(20));
}

}  // namespace tolvek::diagnostics
