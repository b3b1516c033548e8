/*
 * Checks how the product version is read from a Windows executable and then used to accept or
 * refuse an update. Writer and make_pe build a small PE image in memory, and PeShape selects one
 * deviation from a valid file at a time. Most tests pass such an image to the reader; two others
 * call the directory and section lookups directly with hand-made bytes. The last fixture runs the
 * whole check, with a report client bound for each test, and compares both the status and the
 * queued reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/app_updates.hpp"
#include "app_updates/pe_resources.hpp"
#include "diagnostics/report_client.hpp"

namespace tolvek::app_updates {
namespace {

// Appends little-endian values to a growing buffer. Fields whose value is known only later are
// first written as zeros and then filled in with put_u32.
class Writer {
 public:
  base::Bytes bytes;
  void u16(std::uint16_t v) { bytes.insert(bytes.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
  void u32(std::uint32_t v) { u16(std::uint16_t(v)), u16(std::uint16_t(v >> 16)); }
  // Overwrites four bytes in place and does not grow the buffer, so at + 3 must already exist.
  void put_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(v >> (8 * i));
  }
  // Writes no terminator; the caller adds u16(0) where the format needs one.
  void utf16(std::u16string_view text) {
    for (char16_t c : text) u16(c);
  }
  // Padding is counted from the start of the buffer, and a buffer that is already aligned stays as
  // it is.
  void align(std::size_t to) {
    while (bytes.size() % to) bytes.push_back(0);
  }
};

// The defaults describe a valid PE32 file with version 0.4.0. An empty product_versions leaves the
// resource without any String record.
struct PeShape {
  bool pe32_plus = false;
  std::uint16_t magic = 0;  // 0: the right one for the form
  std::vector<std::u16string> product_versions = {u"0.4.0"};
  bool language_is_directory = false;
  bool resource_table_missing = false;
  std::uint32_t version_type = 16;
};

// Differs from the section's file offset (352 in the PE32 form), so a reader that took addresses
// for offsets would miss the data.
constexpr std::uint32_t kSectionRva = 0x1000;

// A PE file with one section holding a resource tree: type, name and language levels down to a
// version resource whose String records are "ProductVersion" with the given values in order.
base::Bytes make_pe(const PeShape& shape = {}) {
  Writer w;
  w.bytes.resize(64);
  w.bytes[0] = 'M', w.bytes[1] = 'Z';
  // The field at offset 60 gives the position of the PE header, here directly after the 64-byte
  // DOS header.
  w.put_u32(60, 64);
  const std::size_t pe = w.bytes.size();
  w.u32(0x00004550);
  const std::uint16_t optional_size = shape.pe32_plus ? 240 : 224;
  w.u16(0x14c), w.u16(1), w.u32(0), w.u32(0), w.u32(0), w.u16(optional_size), w.u16(0x22);
  // The signature and file header take 24 bytes; the optional header follows as zeros, and just
  // the fields the tests need are set.
  w.bytes.resize(pe + 24 + optional_size);
  const std::uint16_t magic = shape.magic ? shape.magic : (shape.pe32_plus ? 0x20B : 0x10B);
  w.bytes[pe + 24] = std::uint8_t(magic), w.bytes[pe + 25] = std::uint8_t(magic >> 8);
  // The resource table is the third data directory: 24 + 96 + 2 * 8 = 136 for PE32, and 24 + 112 +
  // 2 * 8 = 152 for PE32+.
  const std::size_t resource_directory = pe + (shape.pe32_plus ? 152 : 136);
  if (!shape.resource_table_missing) w.put_u32(resource_directory, kSectionRva);

  const std::size_t section_header = w.bytes.size();
  w.bytes.resize(section_header + 40);
  w.align(16);
  const std::size_t raw = w.bytes.size();

  // Directories: root (one type entry), names (one), languages (one), then the data entry.
  auto directory = [&](std::uint32_t id, std::uint32_t target) {
    // A 16-byte header with no named entries and one id entry, then the 8-byte entry: 24 bytes in
    // all, which puts the next levels at 24, 48 and 72.
    w.u32(0), w.u32(0), w.u16(0), w.u16(0), w.u16(0), w.u16(1);
    w.u32(id), w.u32(target);
  };
  // The high bit marks the target as a subdirectory; the rest is an offset from the start of the
  // tree.
  directory(shape.version_type, 0x80000000u | 24);
  directory(1, 0x80000000u | 48);
  directory(0x409, shape.language_is_directory ? (0x80000000u | 72) : 72);
  const std::size_t data_entry = w.bytes.size();
  // The data entry sits at offset 72 of the tree. Its address and size are filled in once the
  // block is written.
  w.u32(0), w.u32(0), w.u32(0), w.u32(0);

  w.align(4);
  const std::size_t block = w.bytes.size();
  w.u32(0x12345678);  // what precedes the strings in a real version resource
  for (const auto& value : shape.product_versions) {
    w.align(4);
    const std::size_t record = w.bytes.size();
    // The record length is a placeholder. The value length counts UTF-16 units with the
    // terminator, so 0.4.0 gives 6.
    w.u16(0), w.u16(std::uint16_t(value.size() + 1)), w.u16(1);
    w.utf16(u"ProductVersion");
    w.u16(0);
    w.align(4);
    w.utf16(value);
    w.u16(0);
    // Covers header, key, padding and value, but not the padding before the next record: 36 + 12 =
    // 48 bytes for 0.4.0.
    const std::uint16_t length = std::uint16_t(w.bytes.size() - record);
    w.bytes[record] = std::uint8_t(length), w.bytes[record + 1] = std::uint8_t(length >> 8);
  }
  const std::size_t block_size = w.bytes.size() - block;
  // The data entry holds an address, not a file offset: the block starts 88 bytes into the
  // section, so 0x1000 + 88 = 0x1058.
  w.put_u32(data_entry, std::uint32_t(kSectionRva + (block - raw)));
  w.put_u32(data_entry + 4, std::uint32_t(block_size));

  const std::uint32_t section_size = std::uint32_t(w.bytes.size() - raw);
  w.put_u32(section_header + 8, section_size);
  w.put_u32(section_header + 12, kSectionRva);
  w.put_u32(section_header + 16, section_size);
  w.put_u32(section_header + 20, std::uint32_t(raw));
  return w.bytes;
}

Result<std::string> read(const base::Bytes& bytes) { return read_archive_product_version(bytes); }

TEST(ProductVersion, IsReadFromTheVersionResource) {
  EXPECT_EQ(read(make_pe()), "0.4.0");
  EXPECT_EQ(read(make_pe({.pe32_plus = true})), "0.4.0");
  EXPECT_EQ(read(make_pe({.product_versions = {u"  0.4.0\u3000"}})), "0.4.0");
  // A blank first record is skipped for a later one.
  EXPECT_EQ(read(make_pe({.product_versions = {u"", u"   ", u"1.2.3-rc.1"}})), "1.2.3-rc.1");
  // Reading does not require a semantic version. The last character is a surrogate pair in UTF-16
  // and must come out as one UTF-8 character.
  EXPECT_EQ(read(make_pe({.product_versions = {u"0.4.0 \u00e9\U0001F600"}})), "0.4.0 \u00e9\U0001F600");
}

TEST(ProductVersion, WhatIsNoUsableVersionResourceIsNotFound) {
  const std::string zip = "PK\x03\x04 a zip archive of some length, well over sixty-four bytes long...........";
  const base::Bytes zip_bytes(zip.begin(), zip.end());
  struct Case {
    const char* what;
    base::Bytes bytes;
  };
  // The surrogate row has a good second record and still yields nothing: a malformed value ends
  // the search, whereas a blank one is skipped.
  const Case cases[] = {
      {"empty", {}},
      {"zip", zip_bytes},
      {"unknown magic", make_pe({.magic = 0x107})},
      {"no resource table", make_pe({.resource_table_missing = true})},
      {"no version type", make_pe({.version_type = 24})},
      {"language is a directory", make_pe({.language_is_directory = true})},
      {"only blank values", make_pe({.product_versions = {u"", u" \t"}})},
      {"no ProductVersion", make_pe({.product_versions = {}})},
      {"unpaired surrogate", make_pe({.product_versions = {u"0.4.\xD800", u"0.5.0"}})},
  };
  for (const auto& c : cases) {
    const auto outcome = read(c.bytes);
    ASSERT_FALSE(outcome) << c.what << ": " << *outcome;
    EXPECT_EQ(outcome.error(), "ProductVersion not found") << c.what;
  }
}

// Every cut of a valid file ends in "not found" and never reads past the end (the sanitizer build
// turns such a read into a failure).
TEST(ProductVersion, EveryTruncationIsNotFound) {
  for (bool plus : {false, true}) {
    const base::Bytes whole = make_pe({.pe32_plus = plus});
    // The full length is left out because that file is valid. The image ends with the last value's
    // terminator, so even one missing byte damages the record.
    for (std::size_t length = 0; length < whole.size(); ++length) {
      const base::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_FALSE(read(cut)) << length;
    }
  }
}

TEST(ProductVersion, ResourceDirectoriesAreBoundedAndCheckedAgainstTheLength) {
  Writer w;
  // The named and id counts add up to 65536, a sum that would wrap to zero in 16 bits.
  w.u32(0), w.u32(0), w.u16(0), w.u16(0), w.u16(0x8000), w.u16(0x8000);
  for (std::uint32_t i = 0; i < kMaxResourceDirectoryEntries; ++i) w.u32(i), w.u32(i);
  const auto entries = read_resource_directory(w.bytes, 0);
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), kMaxResourceDirectoryEntries);
  EXPECT_EQ(entries->back().name_or_id, kMaxResourceDirectoryEntries - 1);

  w.bytes.pop_back();
  EXPECT_FALSE(read_resource_directory(w.bytes, 0));
  // Leaves 15 bytes, one too few for the 16-byte directory header.
  EXPECT_FALSE(read_resource_directory(w.bytes, w.bytes.size() - 15));
  // Adding the 16-byte header to this offset wraps to 11, which would look like a position inside
  // the buffer.
  EXPECT_FALSE(read_resource_directory(w.bytes, ~std::uint64_t{0} - 4));
}

TEST(ProductVersion, SectionLookupSkipsHeadersPastTheEndAndWrapsIn32Bits) {
  Writer w;
  // One section at 0xFFFFF000 whose end wraps past zero: it holds nothing in 32-bit arithmetic.
  w.bytes.resize(40);
  w.put_u32(8, 0x2000), w.put_u32(12, 0xFFFFF000), w.put_u32(16, 0), w.put_u32(20, 0x10);
  // The end is 0xFFFFF000 + 0x2000, which wraps to 0x1000 and so lies below the address asked for.
  EXPECT_EQ(rva_to_file_offset(0, 1, w.bytes, 0xFFFFF800), std::nullopt);
  // A second section, and a third header count that lies beyond the buffer.
  w.bytes.resize(80);
  w.put_u32(48, 0x100), w.put_u32(52, 0x3000), w.put_u32(56, 0x200), w.put_u32(60, 0x400);
  // 0x31FF is past the virtual size 0x100 but within the raw size 0x200, so it is found: 0x31FF -
  // 0x3000 + 0x400 = 0x5FF.
  EXPECT_EQ(rva_to_file_offset(0, 3, w.bytes, 0x31FF), 0x5FFu);
  EXPECT_EQ(rva_to_file_offset(0, 3, w.bytes, 0x3200), std::nullopt);
  // With a count of one the second header is not consulted, although its bytes are there.
  EXPECT_EQ(rva_to_file_offset(0, 1, w.bytes, 0x3000), std::nullopt);
}

class ArchiveVersionCheck : public testing::Test {
 protected:
  void SetUp() override { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { diagnostics::unbind_report_client(); }
};

TEST_F(ArchiveVersionCheck, AReadableProductVersionFollowsTheRules) {
  EXPECT_TRUE(check_update_archive_version(make_pe(), "0.4.0", "0.3.17"));
  const Status older = check_update_archive_version(make_pe(), "0.4.0", "0.4.0");
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "UPDATE_VERSION_NOT_NEWER: the archive is 0.4.0, this app is 0.4.0");
  // Being not newer is an ordinary refusal and queues no report.
  EXPECT_TRUE(diagnostics::take_queued_reports().empty());
}

TEST_F(ArchiveVersionCheck, AnUnreadableProductVersionIsReportedAndRefused) {
  const std::string zip = "PK\x03\x04";
  for (const auto& [bytes, reason] :
       {std::pair{base::Bytes(zip.begin(), zip.end()), std::string("ProductVersion not found")},
        std::pair{make_pe({.product_versions = {u"1.2.3.4"}}), std::string("unparsable version: 1.2.3.4")}}) {
    const Status status = check_update_archive_version(bytes, "0.4.0", "0.3.17");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "UPDATE_VERSION_UNREADABLE: " + reason);
    const auto reports = diagnostics::take_queued_reports();
    // One report in each round also shows that taking the reports empties the queue.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.front().message, "UPDATE_VERSION_UNREADABLE");
    // Tags and context are compared whole, so an added tag or property fails the test.
    EXPECT_EQ(reports.front().tags, (std::vector<std::pair<std::string, std::string>>{{"operation", "updater"}}));
    EXPECT_EQ(reports.front().contexts.at("operation"), (boost::json::object{{"reason", reason}}));
  }
}

}  // namespace
}  // namespace tolvek::app_updates
