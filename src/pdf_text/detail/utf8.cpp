/*
 * Checks, repairs, measures and cuts UTF-8 text, and encodes single code points. The reading
 * functions share one decoder and step through the bytes by the length it returns, or by the
 * length of the ill-formed prefix when it returns 0. They differ only in what they do with a bad
 * sequence: reject it, replace it, or count it as one character.
 */
#include "pdf_text/detail/utf8.hpp"

#include <cstdint>

namespace tolvek::pdf_text::detail {
namespace {

// Decodes one scalar value at `pos`; returns the byte length consumed, or 0 for an ill-formed
// sequence (in which case the maximal ill-formed prefix length is stored in `bad_len`).
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out, std::size_t& bad_len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte only and go back to 80..BF after it. Narrowing them
  // rejects overlong forms (E0 80, F0 80), surrogates (ED A0) and values above U+10FFFF (F4 90)
  // before a whole sequence is read.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so it is
    // bad on its own.
    bad_len = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) {
    // Here i counts the lead byte plus the continuation bytes accepted. E2 82 41 gives 2, so 41 is
    // decoded afresh as the next character. It is at least 1, which keeps the callers' loops
    // moving.
    bad_len = i;
    return 0;
  }
  out = cp;
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(bytes, pos, c, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

// The range of c selects one to four bytes. The caller must pass a Unicode scalar value, since
// surrogates and values above U+10FFFF are not checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(bytes, pos, c, bad);
    if (n == 0) {
      // One replacement stands for the whole bad prefix, so the output may outgrow the reserved
      // size: a single stray byte becomes three.
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank_text(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    std::size_t bad = 0;
    const std::size_t n = decode_one(bytes, pos, c, bad);
    if (n == 0) return false;  // U+FFFD is not white space
    if (!is_unicode_white_space(c)) return false;
    pos += n;
  }
  return true;
}

// Moves a byte position forward one character at a time, so the cut never splits a well-formed
// sequence. An ill-formed prefix counts as one character and its bytes are kept as they are.
std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < max_chars) {
    char32_t c = 0;
    std::size_t bad = 0;
    std::size_t n = decode_one(text, pos, c, bad);
    pos += n == 0 ? bad : n;
    ++count;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace tolvek::pdf_text::detail
