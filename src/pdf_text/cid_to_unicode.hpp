#pragma once
// The Unicode text of the CIDs of Adobe's CJK character collections, for composite fonts that
// carry no ToUnicode map. The tables are data files of Debian's poppler-data package, one line per
// CID holding its code point in hexadecimal, read once per process when a font first needs them.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::pdf_text {

inline constexpr const char kCidToUnicodeDirectory[] = "/usr/share/poppler/cidToUnicode";

// One collection's table: index = CID, value = code point (0 when the CID has no text).
using CidToUnicodeTable = std::vector<char32_t>;

// Reads a table file. Lines that are not a usable code point give 0.
Result<CidToUnicodeTable> read_cid_to_unicode_file(const std::string& path);

// The collection name ("Adobe-Japan1") for a CIDSystemInfo's registry and ordering, when it is
// one of the four collections with a table; empty otherwise. Only these names ever become a path.
std::string cid_collection_name(std::string_view registry, std::string_view ordering);

// The table of a collection named by cid_collection_name, read from kCidToUnicodeDirectory on
// first use and kept; null when the collection is unknown or its file cannot be read.
std::shared_ptr<const CidToUnicodeTable> cid_to_unicode_table(const std::string& collection);

}  // namespace tolvek::pdf_text
