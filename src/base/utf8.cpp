/*
 * Validates, repairs, encodes and decodes UTF-8. The strict rules sit in check_sequence, which the
 * error search, the lossy copy and the lossy decoder share, so they agree on where a malformed
 * sequence ends. decode_utf8_at makes no checks of its own; next_scalar_lossy calls it only once
 * the sequence has passed.
 */
#include "base/utf8.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace tolvek::base {
namespace {

bool is_continuation_byte(std::uint8_t b) { return (b & 0xc0) == 0x80; }

// Checks the sequence at `i`. Returns 0 when it is valid and sets `length`; otherwise returns the
// length of the bad sequence, or SIZE_MAX when the input ends inside a sequence that is valid so far.
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-1);

std::size_t check_sequence(std::string_view s, std::size_t i, std::size_t& length) {
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t first = at(i);
  if (first < 0x80) {
    length = 1;
    return 0;
  }
  std::size_t width = 0;
  // The lead bytes left out are continuation bytes, 0xc0 and 0xc1 (which could only start overlong
  // forms) and 0xf5 upwards (beyond U+10FFFF); each is a bad sequence of one byte.
  if (first >= 0xc2 && first <= 0xdf) {
    width = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    width = 3;
  } else if (first >= 0xf0 && first <= 0xf4) {
    width = 4;
  } else {
    return 1;
  }
  if (i + 1 >= s.size()) return kIncomplete;
  const std::uint8_t second = at(i + 1);
  // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
  bool second_ok = is_continuation_byte(second);
  if (width == 3) {
    // E0 80 would encode a value below U+0800, which fits in two bytes; ED A0 would begin a
    // surrogate.
    if (first == 0xe0) second_ok = second >= 0xa0 && second <= 0xbf;
    if (first == 0xed) second_ok = second >= 0x80 && second <= 0x9f;
  } else if (width == 4) {
    // Likewise F0 80 would stay below U+10000, and F4 90 would start at U+110000.
    if (first == 0xf0) second_ok = second >= 0x90 && second <= 0xbf;
    if (first == 0xf4) second_ok = second >= 0x80 && second <= 0x8f;
  }
  // Only the lead byte is given up, so the second byte is examined afresh: C3 41 is one bad byte
  // followed by "A".
  if (!second_ok) return 1;
  for (std::size_t k = 2; k < width; ++k) {
    if (i + k >= s.size()) return kIncomplete;
    // The `k` bytes before this one were a valid beginning and count as one bad sequence: E2 82 41
    // gives 2, and reading resumes at 41.
    if (!is_continuation_byte(at(i + k))) return k;
  }
  length = width;
  return 0;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are the common case.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    const std::size_t bad = check_sequence(bytes, i, length);
    // Must come before the test for nonzero, because kIncomplete is nonzero as well and would be
    // reported as a length.
    if (bad == kIncomplete) return Utf8Error{i, std::nullopt};
    if (bad != 0) return Utf8Error{i, bad};
    i += length;
  }
  return std::nullopt;
}

std::string describe(const Utf8Error& error) {
  if (error.invalid_length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.invalid_length, error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

Status validate_utf8(std::string_view bytes) {
  if (auto error = find_utf8_error(bytes)) return fail(describe(*error));
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // A first estimate only: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    const std::size_t bad = check_sequence(bytes, i, length);
    if (bad == 0) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // An incomplete sequence reaches to the end of the input, so its one to three bytes become a
      // single U+FFFD and nothing remains to copy.
      if (bad == kIncomplete) break;
      i += bad;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    // For U+20AC the three pieces are 0x2, 0x02 and 0x2c, giving E2 82 AC.
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// The lead byte alone decides how many bytes are read, so the whole sequence must lie within `s`;
// a truncated one would be read past the end.
char32_t decode_utf8_at(std::string_view s, std::size_t& pos) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[pos + k])); };
  const char32_t first = b(0);
  char32_t c;
  if (first < 0x80) {
    c = first;
    pos += 1;
  } else if (first < 0xe0) {
    // C3 A9 gives (0x03 << 6) | 0x29, which is U+00E9.
    c = ((first & 0x1f) << 6) | (b(1) & 0x3f);
    pos += 2;
  } else if (first < 0xf0) {
    c = ((first & 0x0f) << 12) | ((b(1) & 0x3f) << 6) | (b(2) & 0x3f);
    pos += 3;
  } else {
    c = ((first & 0x07) << 18) | ((b(1) & 0x3f) << 12) | ((b(2) & 0x3f) << 6) | (b(3) & 0x3f);
    pos += 4;
  }
  return c;
}

// `pos` must be less than the size, as the first byte is read without a check. It moves by at
// least one byte on each call, so loops that run until the end of the text terminate.
char32_t next_scalar_lossy(std::string_view bytes, std::size_t& pos) {
  std::size_t length = 0;
  const std::size_t bad = check_sequence(bytes, pos, length);
  if (bad == 0) return decode_utf8_at(bytes, pos);
  pos = bad == kIncomplete ? bytes.size() : pos + bad;
  return U'\uFFFD';
}

}  // namespace tolvek::base
