/*
 * Words the failures of the JSON readers. The describe functions name the value that was found,
 * and the functions further down put such a description, a key or a list of accepted names into a
 * full sentence. Text from the input goes through describe_string, which decodes it one code point
 * at a time and escapes what would not show. No state is kept between calls; each result is a new
 * string.
 */
#include "json/error_text.hpp"

#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "json/number_format.hpp"

namespace tolvek::json {
namespace {

// Printable in the sense of a debug rendering: letters, marks, numbers, punctuation, symbols and the
// plain space. Grapheme extenders are escaped too, so that a combining mark cannot merge with the
// quote before it.
bool needs_escape(UChar32 c) {
  // The plain space is itself a U_SPACE_SEPARATOR, so without this early return it would be
  // escaped below.
  if (c == ' ') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

// Decodes one UTF-8 sequence at text[i]; a malformed byte gives U+FFFD and advances by one.
UChar32 decode(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start an overlong
  // form, so they get length 0. The test of `i + len` below keeps the loop from reading past the
  // end of the text.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
  if (len == 0 || i + len > text.size() || b0 > 0xF4) {
    ++i;
    return 0xFFFD;
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  // For C3 A9 this gives 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
  UChar32 c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: C3
      // followed by 'a' gives U+FFFD and then 'a'.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Turns down overlong forms (E0 80 80), values above U+10FFFF and encoded surrogates (ED A0 80),
  // which the bit patterns alone let through.
  if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

}  // namespace

std::string describe_null() { return "null"; }
std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string describe_u64(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_i64(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string describe_double(double value) {
  std::string out = "floating point `";
  if (std::isfinite(value)) {
    append_double(out, value);
  } else {
    // NaN is tested first because `value < 0` is false for it, which would show it as "inf".
    out += std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  }
  out += '`';
  return out;
}
std::string describe_sequence() { return "sequence"; }
std::string describe_map() { return "map"; }

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  // decode moves `i` on by at least one byte each turn, so the loop needs no step of its own and
  // ends.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    UChar32 c = decode(text, i);
    switch (c) {
      // `continue` here goes on with the next code point of the loop, past the general handling
      // below the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (needs_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else if (c == 0xFFFD && !(i - start == 3)) {
      // decode moves on by one byte for malformed input but by three for a real U+FFFD, which is
      // copied below like other text. Copying the malformed byte instead would make the message
      // invalid UTF-8.
      out += "\xEF\xBF\xBD";  // malformed input byte, shown as the replacement character
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string describe(const boost::json::value& value) {
  // Scalars are shown with their value, arrays and objects by kind alone, so a message does not
  // grow with their contents.
  switch (value.kind()) {
    case boost::json::kind::null: return describe_null();
    case boost::json::kind::bool_: return describe_bool(value.get_bool());
    case boost::json::kind::int64: return describe_i64(value.get_int64());
    case boost::json::kind::uint64: return describe_u64(value.get_uint64());
    case boost::json::kind::double_: return describe_double(value.get_double());
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      return describe_string(std::string_view(s.data(), s.size()));
    }
    case boost::json::kind::array: return describe_sequence();
    case boost::json::kind::object: return describe_map();
  }
  return describe_null();
}

std::string name_list(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "no fields";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: break;
  }
  // Three or more names read "one of `a`, `b`, `c`", while two read "`a` or `b`".
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  // An empty list is answered before name_list is called, whose "no fields" would otherwise follow
  // "expected".
  if (expected.empty()) return fmt::format("unknown field `{}`, there are no fields", key);
  return fmt::format("unknown field `{}`, expected {}", key, name_list(expected));
}
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  if (expected.empty()) return fmt::format("unknown variant `{}`, there are no variants", name);
  return fmt::format("unknown variant `{}`, expected {}", name, name_list(expected));
}
std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}
std::string struct_with_elements(std::string_view expecting, std::size_t fields) {
  // Only a count of 1 takes the singular, so zero fields read "with 0 elements".
  return fmt::format("{} with {} element{}", expecting, fields, fields == 1 ? "" : "s");
}
std::string elements_in_sequence(std::size_t count) {
  return fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s");
}

}  // namespace tolvek::json
