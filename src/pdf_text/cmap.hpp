#pragma once
// CMaps as fonts use them: code space ranges that cut shown strings into character codes,
// code-to-Unicode mappings (ToUnicode) and code-to-CID mappings (embedded encoding CMaps).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvek::pdf_text {

// A code of `bytes` bytes lies in the range when each byte lies within its position's bounds.
struct CodeSpaceRange {
  std::uint8_t bytes = 1;
  std::array<std::uint8_t, 4> low{};
  std::array<std::uint8_t, 4> high{};
  bool contains(std::string_view code) const;
  bool operator==(const CodeSpaceRange&) const = default;
};

// Cuts the bytes into codes: at each position lengths 1 to 4 are tried in increasing order and
// the first length that some range of that byte count holds wins; otherwise the code is one byte.
std::vector<std::string> split_cmap_codes(const std::vector<CodeSpaceRange>& ranges, std::string_view bytes);

struct ParsedCMap {
  std::vector<CodeSpaceRange> codespace;
  bool vertical = false;

  // The text of a code (UTF-8), or nothing.
  std::optional<std::string> unicode(std::string_view code) const;
  // The CID of a code, or nothing.
  std::optional<std::uint32_t> cid(std::string_view code) const;
  bool has_unicode() const { return !unicode_chars_.empty() || !unicode_ranges_.empty(); }

  // Filled by the parser.
  struct UnicodeRange {
    std::uint8_t bytes;
    std::uint32_t low, high;
    std::u16string first;             // destination of `low` (last unit counts up), or
    std::vector<std::u16string> list;  // one destination per code
  };
  struct CidRange {
    std::uint8_t bytes;
    std::uint32_t low, high, first_cid;
  };
  std::unordered_map<std::uint64_t, std::u16string> unicode_chars_;
  std::vector<UnicodeRange> unicode_ranges_;
  std::unordered_map<std::uint64_t, std::uint32_t> cid_chars_;
  std::vector<CidRange> cid_ranges_;
};

// The key of a code in the maps above: its length and its value.
std::uint64_t cmap_code_key(std::string_view code);

// Reads CMap program text into `into` (on top of what is there). `use_cmap` is called for
// "/Name usecmap" so that the caller can merge a named CMap first.
void parse_cmap(std::string_view text, ParsedCMap& into,
                const std::function<void(std::string_view name, ParsedCMap& into)>& use_cmap = {});

// UTF-16BE code units to UTF-8 (unpaired surrogates become U+FFFD).
std::string utf16_to_utf8(const std::u16string& units);

}  // namespace tolvek::pdf_text
