/*
 * Finds the version an update archive states for itself and accepts it only when it equals the
 * release's version and is higher than the running program's. The text comes from the version
 * resource of a PE image, reached through its headers and resource tree, or from a trusted
 * comment. Both check functions take the same path: read, validate, report a failure, compare. A
 * failed read is carried along as an error, and the comparison turns it into the refusal.
 */
#include "app_updates/archive_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "app_updates/error_codes.hpp"
#include "app_updates/pe_resources.hpp"
#include "app_updates/version_order.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "diagnostics/telemetry.hpp"

namespace tolvek::app_updates {
namespace {

constexpr char kNotFound[] = "ProductVersion not found";
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// "ProductVersion" in UTF-16LE.
constexpr std::array<std::uint8_t, 28> kProductVersionKey = [] {
  constexpr char key[] = "ProductVersion";
  std::array<std::uint8_t, 28> out{};
  // Only the even bytes are written; the odd ones keep the zero of the initialiser, so "P" becomes
  // 50 00. The terminating null is not part of the key.
  for (std::size_t i = 0; i < 14; ++i) out[2 * i] = static_cast<std::uint8_t>(key[i]);
  return out;
}();

// The block of the version resource: the first entry of type 16, its first name, its first language.
std::optional<base::ByteView> find_version_block(base::ByteView bytes) {
  // The DOS header is 64 bytes long and its last field, at 60, holds the offset of the PE header.
  // The size test therefore also covers the unchecked read of that field.
  if (bytes.size() < 64 || read_u16(bytes, 0) != 0x5A4D) return std::nullopt;
  const std::uint64_t pe = *read_u32(bytes, 60);
  // The 26 bytes are the 4-byte signature, the 20-byte file header and the 2-byte magic, so the
  // dereferenced reads below stay inside the image. The sum is 64-bit and cannot wrap.
  if (pe + 26 > bytes.size() || read_u32(bytes, pe) != 0x00004550) return std::nullopt;
  const std::uint16_t section_count = *read_u16(bytes, pe + 6);
  const std::uint16_t optional_size = *read_u16(bytes, pe + 20);
  const std::uint16_t magic = *read_u16(bytes, pe + 24);
  if (magic != 0x10B && magic != 0x20B) return std::nullopt;
  // The resource table is the third 8-byte data directory, 16 bytes into the list. The list starts
  // at 96 in a PE32 optional header and at 112 in PE32+: 24 + 96 + 16 = 136 and 24 + 112 + 16 =
  // 152.
  const auto resource_rva = read_u32(bytes, pe + (magic == 0x10B ? 136 : 152));
  if (!resource_rva || *resource_rva == 0) return std::nullopt;
  const std::uint64_t section_table = pe + 24 + optional_size;

  // The directory gives an address in the loaded image; the section table translates it to a
  // position in the file.
  const auto root = rva_to_file_offset(section_table, section_count, bytes, *resource_rva);
  if (!root) return std::nullopt;
  const auto types = read_resource_directory(bytes, *root);
  if (!types) return std::nullopt;
  const ResourceEntry* version = nullptr;
  for (const auto& entry : *types)
    if (entry.name_or_id == kVersionResourceType) {
      version = &entry;
      break;
    }
  // A set high bit means the entry leads to another directory, a clear one that it leads to a data
  // entry. Type and name must have it set, and the language must have it clear.
  if (!version || !(version->offset & kSubdirectoryBit)) return std::nullopt;
  // Offsets in the resource tree count from its root, not from the directory that holds the entry.
  const auto names = read_resource_directory(bytes, std::uint64_t{*root} + (version->offset & ~kSubdirectoryBit));
  if (!names || names->empty() || !(names->front().offset & kSubdirectoryBit)) return std::nullopt;
  const auto languages = read_resource_directory(bytes, std::uint64_t{*root} + (names->front().offset & ~kSubdirectoryBit));
  if (!languages || languages->empty() || (languages->front().offset & kSubdirectoryBit)) return std::nullopt;

  // The data entry itself is found from the root too, but its first field is an image address
  // again and needs the section table once more.
  const std::uint64_t data_entry = std::uint64_t{*root} + languages->front().offset;
  const auto data_rva = read_u32(bytes, data_entry);
  const auto data_size = read_u32(bytes, data_entry + 4);
  if (!data_rva || !data_size) return std::nullopt;
  const auto data_offset = rva_to_file_offset(section_table, section_count, bytes, *data_rva);
  if (!data_offset || std::uint64_t{*data_offset} + *data_size > bytes.size()) return std::nullopt;
  return bytes.subspan(*data_offset, *data_size);
}

// UTF-16LE units to UTF-8; an unpaired surrogate fails.
std::optional<std::string> utf16le_to_utf8(base::ByteView units) {
  std::string out;
  // Stops before an odd last byte, which is ignored.
  for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
    char32_t unit = units[i] | (units[i + 1] << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= units.size()) return std::nullopt;
      const char32_t low = units[i + 2] | (units[i + 3] << 8);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra step of i skips the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    base::append_utf8(out, unit);
  }
  return out;
}

// Searches for the key's bytes instead of walking the nested records, then tests whether the bytes
// around a hit form a string record. Hits that do not, and blank values, are passed over; a
// truncated record or broken UTF-16 ends the search.
std::optional<std::string> find_product_version(base::ByteView block) {
  const std::uint64_t length = block.size();
  std::uint64_t from = 0;
  while (from + kProductVersionKey.size() <= length) {
    const auto hit = std::search(block.begin() + static_cast<std::ptrdiff_t>(from), block.end(),
                                 kProductVersionKey.begin(), kProductVersionKey.end());
    if (hit == block.end()) return std::nullopt;
    const std::uint64_t k = static_cast<std::uint64_t>(hit - block.begin());
    // Moves past the start of this hit, so a rejected one is not found again and the loop ends.
    from = k + 2;
    // Three 16-bit fields precede the key: record length, value length and type, where 1 means
    // text. A hit with no room for them, at an odd offset or with no value is not a usable record.
    if (k < 6 || k % 2 != 0 || read_u16(block, k - 4) == 0 || read_u16(block, k - 2) != 1) continue;
    const std::uint64_t record_end = std::min<std::uint64_t>(k - 6 + *read_u16(block, k - 6), length);
    // The value starts at a multiple of four after the key and its terminator. With the key at 6,
    // its text ends at 34, the terminator at 36, and (6 + 28 + 3) / 4 * 4 gives 36.
    const std::uint64_t value_start = (k + kProductVersionKey.size() + 3) / 4 * 4;
    // The record end is capped at the block's length, so this also keeps the subspan below from
    // starting outside the block.
    if (record_end < value_start) return std::nullopt;
    std::uint64_t value_end = value_start;
    while (value_end + 2 <= record_end && (block[value_end] | block[value_end + 1]) != 0) value_end += 2;
    auto text = utf16le_to_utf8(block.subspan(value_start, value_end - value_start));
    if (!text) return std::nullopt;
    const std::string_view trimmed = base::trim_white_space(*text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

void report_unreadable(const Result<std::string>& outcome) {
  if (!outcome) diagnostics::capture_operation_event(kUpdaterOperation, kUpdateVersionUnreadable, {{"reason", outcome.error()}});
}

}  // namespace

Result<std::string> read_archive_product_version(base::ByteView bytes) {
  const auto block = find_version_block(bytes);
  if (!block) return fail(kNotFound);
  auto version = find_product_version(*block);
  if (!version) return fail(kNotFound);
  return std::move(*version);
}

// Takes "file:a version:1.2.3" to "1.2.3". Repeated separators give empty fields, which do not
// match the prefix and are skipped.
Result<std::string> read_trusted_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> found;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!field.starts_with(kField)) continue;
    // A second field fails even when it repeats the same value, so the result never depends on
    // which one is taken.
    if (found) return fail("the trusted comment names more than one version");
    found = field.substr(kField.size());
  }
  if (!found) return fail("the trusted comment names no version");
  return std::string(*found);
}

// The text is returned untrimmed, so the comparison trims it again before parsing and quoting it.
Result<std::string> validate_archive_version(Result<std::string> outcome) {
  if (!outcome) return outcome;
  if (!parse_trimmed_version(*outcome)) return fail("unparsable version: " + *outcome);
  return outcome;
}

Status compare_archive_version(const Result<std::string>& archive, std::string_view release, std::string_view running) {
  if (!archive) return fail(fmt::format("{}: {}", kUpdateVersionUnreadable, archive.error()));
  const std::string_view archive_text = base::trim_white_space(*archive);
  const auto archive_version = parse_trimmed_version(archive_text);
  if (!archive_version) return fail(fmt::format("{}: unparsable version: {}", kUpdateVersionUnreadable, archive_text));
  const auto running_version = parse_trimmed_version(running);
  if (!running_version)
    return fail(fmt::format("{}: the running version {} is not a semantic version", kUpdateVersionUnreadable, running));
  const auto release_version = parse_trimmed_version(release);
  // Tested before the running version is compared: with archive 1.2.0, release 1.3.0 and running
  // 1.2.0 the answer is a mismatch, not "not newer".
  if (!release_version || compare_precedence(*archive_version, *release_version) != 0)
    return fail(fmt::format("{}: the archive is {}, the release is {}", kUpdateVersionMismatch, archive_text, release));
  if (compare_precedence(*archive_version, *running_version) > 0) return {};
  return fail(fmt::format("{}: the archive is {}, this app is {}", kUpdateVersionNotNewer, archive_text, running));
}

// Only a version that cannot be read or parsed is reported; a mismatch or an archive that is not
// newer is just returned.
Status check_update_archive_version(base::ByteView bytes, std::string_view release, std::string_view running) {
  const auto outcome = validate_archive_version(read_archive_product_version(bytes));
  report_unreadable(outcome);
  return compare_archive_version(outcome, release, running);
}

// Relies on the comment having passed the signature check, as it has in the result of
// verify_update_archive; this function does not check it again.
Status check_signed_archive_version(const VerifiedArchive& archive, std::string_view release, std::string_view running) {
  const auto outcome = validate_archive_version(read_trusted_comment_version(archive.trusted_comment));
  report_unreadable(outcome);
  return compare_archive_version(outcome, release, running);
}

}  // namespace tolvek::app_updates
