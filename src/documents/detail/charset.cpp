/*
 * Turns bytes in the encodings of the web into UTF-8 text. A label, as a page or header writes it,
 * is first mapped to an encoding name by the table, and decode then picks a decoder by comparing
 * that name exactly, so raw labels must not be passed to it. sniff_html_charset runs the whole
 * path for an HTML body: it finds a label, maps it, lets a byte order mark overrule it, and
 * decodes. The functions keep no state between calls.
 */
#include "documents/detail/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>
#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::documents::charset {
namespace {

using namespace std::string_view_literals;

// One row of the table. Labels are stored in lower case because the lookup lowers its input; the
// encoding is spelled exactly as decode and icu_name compare it. Both views point to string
// literals and so stay valid for the whole program.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The label table of the Encoding Standard.
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"}, {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"}, {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"}, {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"}, {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"}, {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// Vertical tab is not in this set, so a label with one at its edge is not trimmed and finds no
// entry.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The ICU converter behind each encoding of the standard (windows-1252, UTF-8, UTF-16 and
// x-user-defined are decoded here without ICU).
std::string_view icu_name(std::string_view encoding) {
  if (encoding == "IBM866") return "ibm-866";
  // Both names share one byte table; they differ in the order in which the text is stored, which
  // does not matter for decoding.
  if (encoding == "ISO-8859-8-I") return "ISO-8859-8";
  if (encoding == "macintosh") return "macintosh";
  // GB18030 extends GBK, so one converter reads both.
  if (encoding == "GBK" || encoding == "gb18030") return "GB18030";
  if (encoding == "Big5") return "Big5-HKSCS";
  if (encoding == "Shift_JIS") return "windows-31j";
  // windows-949 extends EUC-KR with further Hangul syllables, and the label table files
  // "windows-949" under EUC-KR too.
  if (encoding == "EUC-KR") return "windows-949";
  // The remaining names, such as "KOI8-R" or "windows-1251", are handed to ICU as they are.
  return encoding;
}

// Every malformed or unmapped sequence becomes one U+FFFD.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                   UConverterCallbackReason reason, UErrorCode* error) {
  // The reasons up to UCNV_IRREGULAR concern input that could not be converted. The later ones
  // announce a reset, close or clone of the converter, where nothing may be written.
  if (reason > UCNV_IRREGULAR) return;
  static const UChar replacement[] = {0xFFFD};
  *error = U_ZERO_ERROR;
  // The error is cleared before this call because ICU functions do nothing when entered with a
  // failure code, and because a code left set would stop the conversion at the first bad sequence.
  ucnv_cbToUWriteUChars(args, replacement, 1, 0, error);
}

// Converts in rounds through a fixed UTF-16 buffer, since ICU yields UTF-16, and appends each
// round to the UTF-8 result. An encoding for which no converter opens is read as UTF-8 instead, so
// the caller gets text rather than an error.
std::string decode_with_icu(std::string_view bytes, std::string_view encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::string name(icu_name(encoding));
  // The deleter closes the converter on every way out of the function.
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.c_str(), &status), ucnv_close);
  if (U_FAILURE(status) || !converter) return base::utf8_lossy(bytes);
  ucnv_setToUCallBack(converter.get(), &replace_with_fffd, nullptr, nullptr, nullptr, &status);
  std::string out;
  out.reserve(bytes.size());
  const char* source = bytes.data();
  const char* source_end = bytes.data() + bytes.size();
  std::vector<UChar> buffer(8192);
  for (;;) {
    UChar* target = buffer.data();
    // After a full buffer the status still holds the overflow error, and ICU would return at once
    // without converting anything.
    status = U_ZERO_ERROR;
    // ICU moves source and target forward, so the next round goes on where this one stopped. The
    // flush argument is true because all the input is present: a sequence cut off at the end is
    // then treated as malformed instead of being held back for more bytes.
    ucnv_toUnicode(converter.get(), &target, buffer.data() + buffer.size(), &source, source_end, nullptr, true,
                   &status);
    // UTF-16 to UTF-8, pairing surrogates; a lone one becomes U+FFFD.
    for (const UChar* p = buffer.data(); p < target; ++p) {
      char32_t c = *p;
      if (c >= 0xD800 && c <= 0xDBFF && p + 1 < target && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
        // For example 0xD840 0xDC0B gives 0x10000 + (0x40 << 10) + 0x0B = U+2000B. The extra step
        // of p skips the low half, which is already used.
        c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
        ++p;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      base::append_utf8(out, c);
    }
    // Overflow means that output remains for another round. Any other status ends the loop, and
    // the text gathered so far is returned.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

// Indexed by byte minus 0x80, for 0x80 to 0x9F only. The five bytes without a character of their
// own (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control character of the same number.
constexpr std::array<char16_t, 32> windows_1252_high{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_single_byte(std::string_view bytes, bool user_defined) {
  std::string out;
  out.reserve(bytes.size());
  // The bytes are read as unsigned, since a negative char would break the comparison and the table
  // index below.
  for (unsigned char b : bytes) {
    char32_t c = b;
    // windows-1252: 0x93 takes entry 19, U+201C, and 0xE9 stays U+00E9. x-user-defined: 0x80 to
    // 0xFF become U+F780 to U+F7FF.
    if (b >= 0x80) c = user_defined ? 0xF780 + (b - 0x80) : (b < 0xA0 ? windows_1252_high[b - 0x80] : b);
    base::append_utf8(out, c);
  }
  return out;
}

// ISO-8859-16 is missing from the ICU data of this system: Latin-1 with these positions changed.
std::string decode_iso_8859_16(std::string_view bytes) {
  static constexpr std::pair<unsigned char, char16_t> changed[] = {
      {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
      {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
      {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
      {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
      {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
      {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
      {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B}};
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    char32_t c = b;
    // The byte is compared, not c, so a value already replaced is not matched again. Bytes outside
    // the list keep their Latin-1 meaning: 0xA4 becomes U+20AC, 0xC9 stays U+00C9.
    for (const auto& [from, to] : changed)
      if (from == b) c = to;
    base::append_utf8(out, c);
  }
  return out;
}

// Joins surrogate pairs and writes U+FFFD for a lone half. A byte order mark is not looked for
// here; sniff_html_charset removes it beforehand.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  // Reads two bytes, so the caller must make sure that at + 1 is still inside the input.
  auto unit_at = [&](std::size_t at) -> char32_t {
    auto hi = static_cast<unsigned char>(bytes[at + (big_endian ? 0 : 1)]);
    auto lo = static_cast<unsigned char>(bytes[at + (big_endian ? 1 : 0)]);
    return static_cast<char32_t>((hi << 8) | lo);
  };
  while (i + 1 < bytes.size()) {
    char32_t c = unit_at(i);
    i += 2;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t low = unit_at(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // Big-endian bytes D8 3D DE 00 give 0xD83D and 0xDE00, hence 0x10000 + (0x3D << 10) +
          // 0x200 = U+1F600.
          base::append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      // A high half without its partner. The unit after it has not been consumed, so it is decoded
      // on its own in the next turn.
      c = 0xFFFD;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  if (i < bytes.size()) base::append_utf8(out, 0xFFFD);  // an odd byte at the end
  return out;
}

}  // namespace

// The result points into the static table, not into the label, so it may outlive the label. An
// unknown or empty label gives none.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  while (!label.empty() && is_ascii_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_ascii_space(label.back())) label.remove_suffix(1);
  std::string lower = base::ascii_lower(label);
  for (const auto& entry : labels)
    if (entry.label == lower) return entry.encoding;
  return std::nullopt;
}

// Serves both a Content-Type value and the text of a meta tag, because it only looks for
// "charset", an equals sign and a value. In 'text/html; Charset="ISO-8859-1"' the word is found at
// 11, the equals sign at 18, and the value runs from 20 to 30. The result is a view into the given
// text and keeps its letter case.
std::optional<std::string_view> charset_from_content_type(std::string_view text) {
  std::string lower = base::ascii_lower(text);
  // The position found in the lowered copy is used in the original text, which requires lowering
  // to keep every byte in place.
  std::size_t at = lower.find("charset");
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = at + 7;
  // Steps over whole UTF-8 characters, so white space outside ASCII is skipped too.
  auto skip_white = [&] {
    while (pos < text.size()) {
      std::size_t next = pos;
      char32_t c = base::next_scalar_lossy(text, next);
      if (!base::is_white_space(c)) break;
      pos = next;
    }
  };
  skip_white();
  if (pos >= text.size() || text[pos] != '=') return std::nullopt;
  ++pos;
  skip_white();
  while (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;
  std::size_t end = text.find_first_of("\t\n\f\r \"',/;>", pos);
  if (end == std::string_view::npos) end = text.size();
  // Nothing stands between the equals sign or quotes and the next delimiter.
  if (end == pos) return std::nullopt;
  return text.substr(pos, end - pos);
}

std::string decode(std::string_view bytes, std::string_view encoding) {
  // "replacement" stands for encodings the standard refuses to decode; here their bytes are read
  // as UTF-8.
  if (encoding == "UTF-8" || encoding == "replacement") return base::utf8_lossy(bytes);
  if (encoding == "windows-1252") return decode_single_byte(bytes, false);
  if (encoding == "x-user-defined") return decode_single_byte(bytes, true);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  return decode_with_icu(bytes, encoding);
}

// A byte order mark wins over the Content-Type, that over a meta tag, and UTF-8 is used when none
// of them names a known encoding.
std::string sniff_html_charset(std::string_view body, std::string_view content_type) {
  std::optional<std::string_view> encoding;
  // A label the table does not know leaves the encoding unset, so the meta tags still get their
  // chance.
  if (auto label = charset_from_content_type(content_type)) encoding = encoding_for_label(*label);
  if (!encoding) {
    // Only the first 1024 bytes are searched. Making them valid UTF-8 may change their length,
    // which does no harm because the positions found are used in this copy alone.
    std::string prefix = base::ascii_lower(base::utf8_lossy(body.substr(0, 1024)));
    std::size_t at = 0;
    while ((at = prefix.find("<meta", at)) != std::string::npos) {
      std::size_t end = prefix.find('>', at);
      // A tag cut off by the 1024-byte limit has no closing bracket and is taken up to the end of
      // the copy.
      std::string_view tag = std::string_view(prefix).substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (auto label = charset_from_content_type(tag)) {
        if (auto found = encoding_for_label(*label)) {
          // Safe to keep beyond this block although the label points into prefix, because the name
          // itself comes from the static table.
          encoding = *found;
          if (*encoding == "x-user-defined") encoding = "windows-1252"sv;
          // The tag was readable as ASCII bytes, so the page cannot really be in UTF-16 as it
          // claims.
          if (*encoding == "UTF-16LE" || *encoding == "UTF-16BE") encoding = "UTF-8"sv;
          break;
        }
      }
      // Steps past this "<meta"; without it the search would find the same tag forever.
      at += 5;
    }
  }
  // The marks are checked even when a label was found, and are removed so that they do not appear
  // in the text as U+FEFF.
  if (body.size() >= 3 && body.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8"sv;
    body.remove_prefix(3);
  } else if (body.size() >= 2 && body.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE"sv;
    body.remove_prefix(2);
  } else if (body.size() >= 2 && body.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE"sv;
    body.remove_prefix(2);
  }
  if (!encoding || *encoding == "replacement") encoding = "UTF-8"sv;
  return decode(body, *encoding);
}

}  // namespace tolvek::documents::charset
