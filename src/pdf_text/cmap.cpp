/*
 * Parses CMap programs into lookup tables and answers, for one character code, its text or its
 * CID. parse_cmap pulls tokens from a lexer and adds what it finds to a ParsedCMap that may
 * already hold another CMap's entries, so lookups try single codes first and then ranges from the
 * newest to the oldest. Codes are keyed by length and value together, which keeps a one-byte and a
 * two-byte code of equal value apart. split_cmap_codes cuts strings into codes of one to four
 * bytes, the lengths the lookups accept.
 */
#include "pdf_text/cmap.hpp"

#include <algorithm>
#include <cctype>

#include "base/utf8.hpp"

namespace tolvek::pdf_text {

bool CodeSpaceRange::contains(std::string_view code) const {
  if (code.size() != bytes) return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(code[i]);
    // The bounds hold per byte, not for the code as one number: with low 81 40 and high 9F FC, the
    // code 81 FD is outside although 0x81FD lies between 0x8140 and 0x9FFC.
    if (b < low[i] || b > high[i]) return false;
  }
  return true;
}

std::vector<std::string> split_cmap_codes(const std::vector<CodeSpaceRange>& ranges, std::string_view bytes) {
  std::vector<std::string> codes;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The one-byte default keeps the loop moving when no range matches, so each byte of the input
    // ends up in exactly one code.
    std::size_t len = 1;
    bool found = false;
    for (std::size_t n = 1; n <= 4 && n <= bytes.size() - pos && !found; ++n) {
      for (const auto& r : ranges) {
        if (r.bytes == n && r.contains(bytes.substr(pos, n))) {
          len = n;
          found = true;
          break;
        }
      }
    }
    codes.emplace_back(bytes.substr(pos, len));
    pos += len;
  }
  return codes;
}

// The length goes above the low 32 bits, so 41 gives 0x100000041 and 00 41 gives 0x200000041.
// Codes must be at most four bytes, or their value would run into the length; callers here check
// that first.
std::uint64_t cmap_code_key(std::string_view code) {
  std::uint64_t value = 0;
  for (char c : code) value = (value << 8) | static_cast<std::uint8_t>(c);
  return (static_cast<std::uint64_t>(code.size()) << 32) | value;
}

std::string utf16_to_utf8(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The
      // low half is then skipped so that it is not read again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  return out;
}

namespace {

bool high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The destination with its last character (a surrogate pair counts as one) moved on by `offset`
// code points: a range that counts past U+FFFF goes on into the supplementary planes instead of
// wrapping to U+0000, and one that counts past a low surrogate's end moves to the next pair. A
// result past U+10FFFF is no character and becomes U+FFFD; one on a surrogate code point stays a
// lone unit, which reads as U+FFFD too.
std::u16string advance_last_character(const std::u16string& first, std::uint32_t offset) {
  std::u16string out = first;
  // `first` must have at least one unit, or n - 1 wraps around; unicode() returns before the call
  // when the destination is empty.
  const std::size_t n = out.size();
  const bool pair = n >= 2 && high_surrogate(out[n - 2]) && low_surrogate(out[n - 1]);
  const std::uint64_t last = pair ? 0x10000 + ((static_cast<std::uint64_t>(out[n - 2]) - 0xD800) << 10) +
                                        (static_cast<std::uint64_t>(out[n - 1]) - 0xDC00)
                                  : out[n - 1];
  out.resize(pair ? n - 2 : n - 1);
  // Added in 64 bits, since an offset can be close to 2^32 and a 32-bit sum could wrap back to a
  // valid character.
  const std::uint64_t next = last + offset;
  if (next > 0x10FFFF) {
    out.push_back(u'\uFFFD');
  } else if (next >= 0x10000) {
    // The reverse of the pair arithmetic above: a destination of FFFF with offset 1 gives 0x10000,
    // written as D800 DC00.
    out.push_back(static_cast<char16_t>(0xD800 + ((next - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((next - 0x10000) & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(next));
  }
  return out;
}

}  // namespace

// A single-code mapping wins over any range. Among ranges the one added last wins, so a CMap read
// on top of another overrides it.
std::optional<std::string> ParsedCMap::unicode(std::string_view code) const {
  if (code.empty() || code.size() > 4) return std::nullopt;
  const std::uint64_t key = cmap_code_key(code);
  if (auto it = unicode_chars_.find(key); it != unicode_chars_.end()) return utf16_to_utf8(it->second);
  const auto bytes = static_cast<std::uint8_t>(code.size());
  const auto value = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
  for (auto r = unicode_ranges_.rbegin(); r != unicode_ranges_.rend(); ++r) {
    if (r->bytes != bytes || value < r->low || value > r->high) continue;
    const std::uint32_t offset = value - r->low;
    if (!r->list.empty()) {
      // A list shorter than its range leaves the remaining codes without text; older ranges that
      // also hold the code are not tried.
      if (offset < r->list.size()) return utf16_to_utf8(r->list[offset]);
      return std::nullopt;
    }
    // Reached for an empty destination string and also for an empty array, which leaves both
    // `list` and `first` empty.
    if (r->first.empty()) return std::nullopt;
    return utf16_to_utf8(advance_last_character(r->first, offset));
  }
  return std::nullopt;
}

std::optional<std::uint32_t> ParsedCMap::cid(std::string_view code) const {
  if (code.empty() || code.size() > 4) return std::nullopt;
  const std::uint64_t key = cmap_code_key(code);
  if (auto it = cid_chars_.find(key); it != cid_chars_.end()) return it->second;
  const auto bytes = static_cast<std::uint8_t>(code.size());
  const auto value = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
  for (auto r = cid_ranges_.rbegin(); r != cid_ranges_.rend(); ++r) {
    // CIDs count up along with the codes: with low 0x20 and first CID 1, the code 0x41 gives 1 +
    // 0x21 = 34.
    if (r->bytes == bytes && value >= r->low && value <= r->high) return r->first_cid + (value - r->low);
  }
  return std::nullopt;
}

namespace {

struct Token {
  enum class Kind { Hex, Literal, Name, Number, Keyword, ArrayOpen, ArrayClose, End };
  Kind kind = Kind::End;
  std::string text;  // bytes for strings, the name without "/", the keyword or number text
};

// Cuts CMap text into tokens without copying the source, so the text must outlive the lexer.
// Malformed input raises no error: an unterminated string takes the rest of the text, and once the
// end is reached next() keeps returning End.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  Token next() {
    skip_space();
    if (pos_ >= s_.size()) return {};
    const char c = s_[pos_];
    // The doubled brackets are tested before the single one; otherwise the "<<" of a dictionary
    // would be read as the start of a hex string.
    if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
      pos_ += 2;
      return {Token::Kind::Keyword, "<<"};
    }
    if (c == '>' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
      pos_ += 2;
      return {Token::Kind::Keyword, ">>"};
    }
    if (c == '<') return hex();
    if (c == '(') return literal();
    if (c == '[') {
      ++pos_;
      return {Token::Kind::ArrayOpen, "["};
    }
    if (c == ']') {
      ++pos_;
      return {Token::Kind::ArrayClose, "]"};
    }
    if (c == '/') {
      ++pos_;
      return {Token::Kind::Name, regular()};
    }
    // A stray closing bracket or brace becomes a keyword of one character. It has to be consumed
    // here, because regular() stops at delimiters and would return an empty word without
    // advancing.
    if (is_delimiter(c)) {
      ++pos_;
      return {Token::Kind::Keyword, std::string(1, c)};
    }
    std::string word = regular();
    // A loose test on characters alone: "-" or "." also counts as a number here, and number()
    // turns it down later when the conversion throws.
    const bool number = !word.empty() && std::all_of(word.begin(), word.end(), [](char ch) {
      return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '+';
    });
    return {number ? Token::Kind::Number : Token::Kind::Keyword, std::move(word)};
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }
  static bool is_delimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
  }
  void skip_space() {
    while (pos_ < s_.size()) {
      if (is_space(s_[pos_])) {
        ++pos_;
      } else if (s_[pos_] == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }
  std::string regular() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !is_space(s_[pos_]) && !is_delimiter(s_[pos_])) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  Token hex() {
    ++pos_;
    std::string bytes;
    int pending = -1;
    while (pos_ < s_.size() && s_[pos_] != '>') {
      const int v = hex_value(s_[pos_++]);
      // Characters that are not hex digits, such as spaces and line breaks, are passed over, so
      // "<00 41>" and "<0041>" are the same string.
      if (v < 0) continue;
      if (pending < 0) {
        pending = v;
      } else {
        bytes.push_back(static_cast<char>((pending << 4) | v));
        pending = -1;
      }
    }
    // An odd last digit counts as the high half of a byte: "<414>" gives 41 40.
    if (pending >= 0) bytes.push_back(static_cast<char>(pending << 4));
    if (pos_ < s_.size()) ++pos_;
    return {Token::Kind::Hex, std::move(bytes)};
  }
  Token literal() {
    ++pos_;
    std::string bytes;
    int depth = 1;
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '\\' && pos_ < s_.size()) {
        const char e = s_[pos_++];
        switch (e) {
          case 'n': bytes.push_back('\n'); break;
          case 'r': bytes.push_back('\r'); break;
          case 't': bytes.push_back('\t'); break;
          case 'b': bytes.push_back('\b'); break;
          case 'f': bytes.push_back('\f'); break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to two more octal digits follow the first, so "\101" gives the byte 65. Three
              // digits can exceed a byte, and only the low eight bits are kept: "\777" gives 255.
              for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k) {
                v = v * 8 + (s_[pos_++] - '0');
              }
              bytes.push_back(static_cast<char>(v & 0xFF));
            } else if (e != '\n' && e != '\r') {
              bytes.push_back(e);
            }
        }
        continue;
      }
      if (c == '(') ++depth;
      // The parenthesis that closes the string is not stored, while balanced inner ones are:
      // "(a(b)c)" gives "a(b)c".
      if (c == ')' && --depth == 0) break;
      bytes.push_back(c);
    }
    return {Token::Kind::Literal, std::move(bytes)};
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

bool is_string(const Token& t) { return t.kind == Token::Kind::Hex || t.kind == Token::Kind::Literal; }

std::u16string utf16_units(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>((static_cast<std::uint8_t>(bytes[i]) << 8) |
                                          static_cast<std::uint8_t>(bytes[i + 1])));
  }
  // A last byte without a partner stands as a unit of its own, so a one-byte destination "<41>"
  // reads as U+0041.
  if (bytes.size() % 2 == 1) units.push_back(static_cast<std::uint8_t>(bytes.back()));
  return units;
}

std::uint32_t code_value(std::string_view code) {
  return static_cast<std::uint32_t>(cmap_code_key(code) & 0xFFFFFFFFu);
}

bool usable_code(std::string_view code) { return !code.empty() && code.size() <= 4; }

// Nothing for tokens that are not numbers or do not fit 32 bits. The range is checked before the
// cast because converting an out-of-range double to an integer is undefined; a fraction is cut
// off.
std::optional<std::uint32_t> number(const Token& t) {
  if (t.kind != Token::Kind::Number) return std::nullopt;
  try {
    const double v = std::stod(t.text);
    if (v < 0 || v > 4294967295.0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// Operators follow their operands in a CMap, so the loop remembers the last two tokens and acts
// when a keyword arrives. Each "begin" block then reads its own entries until a token does not
// fit, normally the "end" keyword, which it consumes. The entry count written before "begin" is
// not used.
void parse_cmap(std::string_view text, ParsedCMap& into,
                const std::function<void(std::string_view, ParsedCMap&)>& use_cmap) {
  Lexer lex(text);
  Token prev, prev2;
  for (Token t = lex.next(); t.kind != Token::Kind::End; t = lex.next()) {
    if (t.kind != Token::Kind::Keyword) {
      prev2 = std::move(prev);
      prev = std::move(t);
      continue;
    }
    const std::string& kw = t.text;
    if (kw == "usecmap") {
      if (prev.kind == Token::Kind::Name && use_cmap) use_cmap(prev.text, into);
    } else if (kw == "def") {
      // In "/WMode 1 def" the name is two tokens back and the value one token back.
      if (prev2.kind == Token::Kind::Name && prev2.text == "WMode") into.vertical = prev.text == "1";
    } else if (kw == "begincodespacerange") {
      for (;;) {
        Token lo = lex.next();
        if (!is_string(lo)) break;
        Token hi = lex.next();
        if (!is_string(hi)) break;
        // Both ends are already read, so dropping an unusable pair leaves the lexer at the start
        // of the next one.
        if (lo.text.size() != hi.text.size() || !usable_code(lo.text)) continue;
        CodeSpaceRange r;
        r.bytes = static_cast<std::uint8_t>(lo.text.size());
        for (std::size_t i = 0; i < lo.text.size(); ++i) {
          r.low[i] = static_cast<std::uint8_t>(lo.text[i]);
          r.high[i] = static_cast<std::uint8_t>(hi.text[i]);
        }
        into.codespace.push_back(r);
      }
    } else if (kw == "beginbfchar") {
      for (;;) {
        Token src = lex.next();
        if (!is_string(src)) break;
        Token dst = lex.next();
        // Checked only after the destination was read, so that a skipped entry does not put
        // sources and destinations out of step.
        if (!usable_code(src.text)) continue;
        if (is_string(dst)) {
          into.unicode_chars_[cmap_code_key(src.text)] = utf16_units(dst.text);
        } else if (dst.kind == Token::Kind::Name) {
          // A glyph name as destination is rare; keep the code unmapped.
        } else {
          break;
        }
      }
    } else if (kw == "beginbfrange") {
      for (;;) {
        Token lo = lex.next();
        if (!is_string(lo)) break;
        Token hi = lex.next();
        if (!is_string(hi)) break;
        Token dst = lex.next();
        ParsedCMap::UnicodeRange r{static_cast<std::uint8_t>(lo.text.size()), 0, 0, {}, {}};
        // A range with unusable ends is remembered rather than skipped at once, because its
        // destination, possibly a whole array, still has to be read to reach the next entry.
        const bool ok = usable_code(lo.text) && lo.text.size() == hi.text.size();
        if (ok) {
          r.low = code_value(lo.text);
          r.high = code_value(hi.text);
        }
        if (dst.kind == Token::Kind::ArrayOpen) {
          // The token that ends this loop, normally the closing bracket, is consumed by it.
          for (Token e = lex.next(); is_string(e); e = lex.next()) r.list.push_back(utf16_units(e.text));
        } else if (is_string(dst)) {
          r.first = utf16_units(dst.text);
        } else {
          break;
        }
        if (ok && r.low <= r.high) into.unicode_ranges_.push_back(std::move(r));
      }
    } else if (kw == "begincidrange" || kw == "beginnotdefrange") {
      // Notdef ranges have the same form as CID ranges; they are read through but not stored, so
      // cid() gives nothing for a code that only they cover.
      const bool notdef = kw == "beginnotdefrange";
      for (;;) {
        Token lo = lex.next();
        if (!is_string(lo)) break;
        Token hi = lex.next();
        if (!is_string(hi)) break;
        auto cid = number(lex.next());
        if (!cid) break;
        if (notdef || !usable_code(lo.text) || lo.text.size() != hi.text.size()) continue;
        const std::uint32_t low = code_value(lo.text), high = code_value(hi.text);
        if (low <= high) {
          into.cid_ranges_.push_back({static_cast<std::uint8_t>(lo.text.size()), low, high, *cid});
        }
      }
    } else if (kw == "begincidchar") {
      for (;;) {
        Token src = lex.next();
        if (!is_string(src)) break;
        auto cid = number(lex.next());
        if (!cid) break;
        if (usable_code(src.text)) into.cid_chars_[cmap_code_key(src.text)] = *cid;
      }
    }
    // `kw` refers to the text inside `t`, so the token may be moved away only here, after the last
    // comparison.
    prev2 = std::move(prev);
    prev = std::move(t);
  }
}

}  // namespace tolvek::pdf_text
