#pragma once
// The GNU build id of an ELF module, found among the notes of its PT_NOTE segments: the id that ties
// a module on this machine to the symbols kept for that exact build.

#include <string>
#include <string_view>

namespace tolvek::diagnostics {

// The raw bytes of the NT_GNU_BUILD_ID note among these notes (the contents of one PT_NOTE segment),
// or empty when there is none or the notes are damaged.
std::string gnu_build_id_in_notes(std::string_view notes);

// The build id as the service's debug identifier: its first 16 bytes (zero-padded) read as a GUID
// whose first three fields are little-endian, written 8-4-4-4-12 in lowercase.
std::string debug_id_of_build_id(std::string_view build_id);

}  // namespace tolvek::diagnostics
