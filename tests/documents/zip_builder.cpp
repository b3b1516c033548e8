/*
 * Builds ZIP archives in memory through libzip and can then falsify a size inside the finished
 * bytes. The Word and Excel helpers wrap the caller's XML in a few fixed parts and hand them to
 * make_zip. with_declared_size patches raw bytes without libzip, so the compressed data stays as
 * it was.
 */
#include "documents/zip_builder.hpp"

#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace tolvek::test {

std::string make_zip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("zip_open_from_source failed");
  // Closing the archive releases its reference to the source; this extra one keeps the written
  // bytes readable until zip_source_free.
  zip_source_keep(source);
  for (const auto& member : members) {
    // The source points into the member's string without copying it, and zip_close reads the data,
    // so members must stay alive until then.
    zip_source_t* data = zip_source_buffer(zip, member.data.data(), member.data.size(), 0);
    zip_int64_t index = zip_file_add(zip, member.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed");
  zip_source_open(source);
  zip_source_seek(source, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(source);
  zip_source_seek(source, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(source, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(source);
  zip_source_free(source);
  return bytes;
}

std::string with_declared_size(std::string archive, const std::string& name, std::uint32_t size) {
  // ZIP stores numbers low byte first: 0x01020304 goes in as 04 03 02 01.
  auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) archive[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  auto get16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(archive[at]) |
                                      (static_cast<unsigned char>(archive[at + 1]) << 8));
  };
  // 46 is the fixed length of a central directory entry, the longer of the two headers, so the
  // fields touched below lie inside the archive.
  for (std::size_t i = 0; i + 46 < archive.size(); ++i) {
    if (archive.compare(i, 4, "PK\x03\x04") == 0) {
      std::uint16_t name_length = get16(i + 26);
      if (archive.compare(i + 30, name_length, name) == 0 && name_length == name.size()) put32(i + 22, size);
    } else if (archive.compare(i, 4, "PK\x01\x02") == 0) {
      // In a central entry the name length, name and size sit at 28, 46 and 24, against 26, 30 and
      // 22 in a local header.
      std::uint16_t name_length = get16(i + 28);
      if (archive.compare(i + 46, name_length, name) == 0 && name_length == name.size()) put32(i + 24, size);
    }
  }
  return archive;
}

std::string docx_with_body(const std::string& body_xml) {
  std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
      body_xml + "</w:body></w:document>";
  return make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}});
}

std::string xlsx_with(const std::vector<std::string>& sheet_data, std::optional<std::string> shared_items) {
  std::vector<ZipMember> members{{"[Content_Types].xml", "<Types/>"}};
  // Without a value the part is left out; an empty string still gives an empty sst element.
  if (shared_items)
    members.push_back({"xl/sharedStrings.xml", "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                                                   *shared_items + "</sst>"});
  // Sheet parts count from 1, so sheet_data[0] becomes sheet1.xml.
  for (std::size_t i = 0; i < sheet_data.size(); ++i)
    members.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                           sheet_data[i] + "</sheetData></worksheet>"});
  return make_zip(members);
}

}  // namespace tolvek::test
