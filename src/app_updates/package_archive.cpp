/*
 * Unpacks a gzip-compressed tar held in memory in one forward pass and hands its entries to the
 * caller's visitor. read_package_archive pulls 512-byte blocks through GzipReader, checks each
 * entry header, remembers a long name from a preceding header record, and cleans the path before
 * the visitor sees it. Content then flows in pieces into the sink that the visitor returned,
 * before the next header is read. An error ends the walk at once, so what earlier visits wrote is
 * left for the caller to undo.
 */
#include "app_updates/package_archive.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

namespace tolvek::app_updates {
namespace {

constexpr std::size_t kBlock = 512;

// Inflates a gzip stream on demand (one member after another, as gzip allows).
class GzipReader {
 public:
  explicit GzipReader(base::ByteView input) {
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT32_MAX));
    // zlib counts its input in 32 bits, so what does not fit at first waits in remaining_ and
    // read_exact feeds it later.
    remaining_ = input.size() - stream_.avail_in;
    ok_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~GzipReader() { inflateEnd(&stream_); }
  // zlib's internal state points back to its z_stream, and a copy's destructor would free that
  // state a second time.
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Exactly `size` bytes, or an error (the stream ended or is damaged).
  Status read_exact(char* out, std::size_t size) {
    if (!ok_) return fail("the update package is not a gzip stream");
    stream_.next_out = reinterpret_cast<Bytef*>(out);
    stream_.avail_out = static_cast<uInt>(size);
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && remaining_ > 0) {
        const std::size_t more = std::min<std::size_t>(remaining_, UINT32_MAX);
        stream_.avail_in = static_cast<uInt>(more);
        remaining_ -= more;
      }
      const int result = inflate(&stream_, Z_NO_FLUSH);
      // One gzip member has ended. With no input left, the read succeeds only if the buffer is
      // already full; otherwise inflateReset keeps the input position and starts on the next
      // member, which continues the same tar.
      if (result == Z_STREAM_END) {
        if (stream_.avail_in == 0 && remaining_ == 0) {
          if (stream_.avail_out > 0) return fail("the update package ends before its last entry");
          break;
        }
        if (inflateReset(&stream_) != Z_OK) return fail("the update package's compression is damaged");
        continue;
      }
      if (result == Z_BUF_ERROR && stream_.avail_in == 0 && remaining_ == 0)
        return fail("the update package ends before its last entry");
      if (result != Z_OK) return fail("the update package's compression is damaged");
    }
    return {};
  }

 private:
  z_stream stream_{};
  std::size_t remaining_ = 0;
  bool ok_ = false;
};

// Reads a tar number: leading spaces, octal digits, then only spaces or NULs. "0000644" gives
// 6*8+4 = 52, then 52*8+4 = 420. A field without digits, or one holding a binary number as GNU tar
// writes for huge sizes, gives nothing.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t length) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < length && field[i] == ' ') ++i;
  bool any = false;
  for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Above this bound the multiplication by 8 would wrap.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < length; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return value;
}

std::string text_field(const char* field, std::size_t length) {
  return std::string(field, strnlen(field, length));
}

bool checksum_matches(const std::array<char, kBlock>& block) {
  const auto stored = octal_field(block.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  // The stored sum was made with the eight checksum bytes taken as spaces, so they are counted
  // that way here, and the others as unsigned.
  for (std::size_t i = 0; i < kBlock; ++i)
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
  return sum == *stored;
}

// The path made relative and checked: no absolute path, no "..", no empty or control-character part.
Result<std::string> clean_path(std::string raw) {
  while (raw.starts_with("./")) raw.erase(0, 2);
  while (raw.ends_with('/')) raw.pop_back();
  if (raw.empty() || raw == ".") return std::string();
  if (raw.front() == '/') return fail(fmt::format("the update package names an absolute path ({})", raw));
  std::string clean;
  std::size_t start = 0;
  while (start <= raw.size()) {
    // The last part has no "/" after it, so end becomes raw.size() and start then passes it, which
    // ends the loop.
    const std::size_t end = std::min(raw.find('/', start), raw.size());
    const std::string_view part(raw.data() + start, end - start);
    if (part.empty() || part == "." || part == "..")
      return fail(fmt::format("the update package names a path outside its tree ({})", raw));
    if (std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
      return fail("the update package names a path with control characters");
    if (!clean.empty()) clean += '/';
    clean += part;
    start = end + 1;
  }
  return clean;
}

// The "path" record of a pax extended header, if any.
std::optional<std::string> pax_path(std::string_view records) {
  std::optional<std::string> path;
  while (!records.empty()) {
    const std::size_t space = records.find(' ');
    if (space == std::string_view::npos) break;
    std::size_t length = 0;
    const auto [end, error] = std::from_chars(records.data(), records.data() + space, length);
    // The length counts the whole record: "19 path=bin/tolvek\n" has its space at 2, so the text
    // is the 15 characters from 3. The test keeps length - space - 2 from going below zero and the
    // record inside the buffer; a malformed record ends the walk with the path found so far.
    if (error != std::errc{} || length <= space + 1 || length > records.size()) break;
    std::string_view record = records.substr(space + 1, length - space - 2);  // without the final "\n"
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return path;
}

}  // namespace

Status read_package_archive(base::ByteView gzip_bytes, const EntryVisitor& visit) {
  GzipReader reader(gzip_bytes);
  std::array<char, kBlock> block{};
  std::optional<std::string> long_name;
  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  std::string buffer;
  while (true) {
    TRY(reader.read_exact(block.data(), kBlock));
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) break;  // the end marker
    // An all-zero block has no checksum digits and would fail here, so the end marker has to be
    // tested first.
    if (!checksum_matches(block)) return fail("the update package holds a damaged entry header");
    const auto size = octal_field(block.data() + 124, 12);
    const auto mode = octal_field(block.data() + 100, 8);
    if (!size || !mode) return fail("the update package holds a damaged entry header");
    const char type = block[156];
    // Content fills whole blocks: 1300 bytes take 1536. Twelve octal digits stay below 2^36, so
    // the sum cannot wrap.
    const std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;

    // Headers that name the next entry: read whole, bounded.
    if (type == 'L' || type == 'x' || type == 'g') {
      if (*size > 64 * 1024) return fail("the update package holds an oversized entry header");
      buffer.assign(padded, '\0');
      TRY(reader.read_exact(buffer.data(), padded));
      buffer.resize(*size);
      if (type == 'L') long_name = std::string(buffer.c_str());
      if (type == 'x')
        if (auto path = pax_path(buffer)) long_name = std::move(*path);
      // These records are no entries of their own; long_name survives until the next real header.
      // A 'g' record is read only to get past it.
      continue;
    }

    std::string raw = long_name ? std::move(*long_name) : [&] {
      std::string name = text_field(block.data(), 100);
      if (std::memcmp(block.data() + 257, "ustar", 5) == 0) {
        const std::string prefix = text_field(block.data() + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      return name;
    }();
    long_name.reset();
    if (++entries > kMaxPackageEntries) return fail("the update package holds too many entries");

    PackageEntry entry;
    entry.path = TRY(clean_path(raw));
    entry.mode = static_cast<std::uint32_t>(*mode & 0777);
    if (type == '5') {
      entry.directory = true;
    } else if (type == '0' || type == '\0' || type == '7') {
      entry.size = *size;
    } else if (type == '1' || type == '2') {
      // A link could lead a later entry's path out of the tree, which clean_path cannot see from
      // the text.
      return fail(fmt::format("the update package holds a link ({}), which is not accepted", raw));
    } else {
      return fail(fmt::format("the update package holds an entry of type '{}' ({}), which is not accepted", type, raw));
    }
    if (entry.path.empty()) {
      if (!entry.directory) return fail("the update package holds a file without a name");
      continue;  // the tree's own root
    }
    unpacked += entry.size;
    if (unpacked > kMaxUnpackedBytes) return fail("the update package unpacks to more than its limit");

    ContentSink sink = TRY(visit(entry));
    std::uint64_t left = entry.directory ? 0 : *size;
    std::array<char, 64 * 1024> piece{};
    while (left > 0) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      TRY(reader.read_exact(piece.data(), take));
      if (sink) TRY(sink(std::string_view(piece.data(), take)));
      left -= take;
    }
    // The padding, at most 511 bytes, has to be consumed, or the next header would be read from
    // the wrong place.
    if (!entry.directory && padded > *size) TRY(reader.read_exact(piece.data(), padded - *size));
  }
  return {};
}

}  // namespace tolvek::app_updates
