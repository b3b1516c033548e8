#pragma once
// Small Office archives made in memory for the tests, with libzip.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvek::test {

struct ZipMember {
  std::string name;
  std::string data;
};

// A deflated archive of the members, in the order given.
std::string make_zip(const std::vector<ZipMember>& members);

// The archive with the declared uncompressed size of the member named `name` changed to `size`, in
// its local header and in the central directory (a forged size, as in a zip bomb).
std::string with_declared_size(std::string archive, const std::string& name, std::uint32_t size);

// A minimal Word document whose document part has the given body XML.
std::string docx_with_body(const std::string& body_xml);
// A workbook with the given sheets (their sheetData XML) and optional shared strings XML body.
std::string xlsx_with(const std::vector<std::string>& sheet_data, std::optional<std::string> shared_items);

}  // namespace tolvek::test
