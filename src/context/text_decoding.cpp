/*
 * Turns a document's raw bytes into UTF-8 by trying readings from the most certain to the least. A
 * byte-order mark settles the encoding, and bytes that are valid UTF-8 pass through; what is left
 * is decoded with ICU by the label of the locale's code page, or by a guess between two Windows
 * code pages. UTF-16 and legacy text is held as UTF-32 in between, so that one quality test can
 * count bad characters before the text is accepted.
 */
#include "context/text_decoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "base/utf8.hpp"

namespace tolvek::context {

namespace {

// Folds only A to Z by hand, so the current C locale has no influence on the comparison.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) base::append_utf8(out, c);
  return out;
}

// Strict UTF-16: an odd trailing byte or an unpaired surrogate makes the whole input unreadable.
std::optional<std::u32string> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u32string out;
  out.reserve(bytes.size() / 2);
  auto unit_at = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char16_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // Each surrogate carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
      // 0x200 = U+1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

// The ICU converter that decodes as the WHATWG Encoding Standard's decoder of the label does.
const char* icu_converter_for_label(std::string_view label) {
  if (label == "shift_jis") return "windows-31j";
  if (label == "gbk") return "gb18030";
  if (label == "euc-kr") return "windows-949-2000";
  if (label == "big5") return "Big5-HKSCS";
  if (label == "windows-874") return "windows-874-2000";
  // With no mapping, decode_legacy hands the label itself to ICU as the converter name, as for
  // windows-1251.
  return nullptr;
}

// ICU calls this for bytes it cannot convert, and also on reset, close and clone, whose reasons
// lie above UCNV_IRREGULAR and must write nothing. Clearing the error lets the conversion go on
// after the U+FFFD, which passes_text_quality counts later.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                       UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar replacement = 0xFFFD;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, err);
}

std::optional<std::u32string> decode_legacy(std::string_view bytes, std::string_view label) {
  std::string name;
  if (const char* mapped = icu_converter_for_label(label)) {
    name = mapped;
  } else {
    name = std::string(label);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(name.c_str(), &status), &ucnv_close);
  if (U_FAILURE(status) || !conv) return std::nullopt;
  ucnv_setToUCallBack(conv.get(), replace_with_fffd, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // Two UTF-16 units per byte plus a margin; should a conversion need more, ICU reports an
  // overflow and the decoding gives none.
  std::vector<UChar> units(bytes.size() * 2 + 16);
  status = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                  static_cast<int32_t>(bytes.size()), &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  std::u32string out;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = units[static_cast<std::size_t>(i)];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char16_t low = units[static_cast<std::size_t>(i) + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // An unpaired surrogate is no character, so it becomes U+FFFD and counts against the text
    // instead of reaching the UTF-8 writer.
    out.push_back((u >= 0xD800 && u <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(u));
  }
  return out;
}

// In windows-1251 the letters from 0xC0 up leave out Ё (0xA8) and ё (0xB8), which are therefore
// named one by one.
bool is_high_byte(unsigned char b) { return b >= 0xC0 || b == 0xA8 || b == 0xB8; }
bool is_word_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || is_high_byte(b);
}

}  // namespace

// Takes the part between the dot and an optional "@" modifier, tries the fixed names, then a
// numeric form: "ru_RU.CP1251" gives 1251, while "en_US.UTF-8" matches neither and gives none.
std::optional<std::uint32_t> legacy_code_page_of_locale(std::string_view locale_name) {
  const auto dot = locale_name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view codeset = locale_name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  struct Known {
    std::string_view name;
    std::uint32_t code_page;
  };
  static constexpr Known kNamed[] = {
      {"SHIFT_JIS", 932}, {"SJIS", 932}, {"CP932", 932}, {"GBK", 936}, {"CP936", 936},
      {"EUC-KR", 949},    {"EUCKR", 949}, {"CP949", 949}, {"BIG5", 950}, {"CP950", 950},
      {"CP874", 874},     {"TIS-620", 874},
  };
  for (const auto& k : kNamed) {
    if (ascii_iequals(codeset, k.name)) return k.code_page;
  }
  for (std::string_view prefix : {"CP", "WINDOWS-"}) {
    if (codeset.size() > prefix.size() && ascii_iequals(codeset.substr(0, prefix.size()), prefix)) {
      std::uint32_t n = 0;
      for (char c : codeset.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so n cannot overflow however long the number is.
        if (n > 100000) return std::nullopt;
      }
      return n;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> system_legacy_code_page() {
  // The character type of the locale decides, as the C library reads it: LC_ALL, LC_CTYPE, LANG.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides alone, even when it has no code page:
    // LC_ALL=C.UTF-8 hides LANG=ru_RU.CP1251.
    if (value != nullptr && *value != '\0') return legacy_code_page_of_locale(value);
  }
  return std::nullopt;
}

std::optional<std::string_view> encoding_label_for_code_page(std::uint32_t code_page) {
  static constexpr std::string_view kWindows[] = {"windows-1250", "windows-1251", "windows-1252",
                                                  "windows-1253", "windows-1254", "windows-1255",
                                                  "windows-1256", "windows-1257", "windows-1258"};
  if (code_page == 874) return "windows-874";
  // The table must stay in numeric order without gaps, since the offset from 1250 is the index.
  if (code_page >= 1250 && code_page <= 1258) return kWindows[code_page - 1250];
  switch (code_page) {
    case 932: return "shift_jis";
    case 936: return "gbk";
    case 949: return "euc-kr";
    case 950: return "big5";
    default: return std::nullopt;
  }
}

// Splits the bytes into runs of ASCII letters and high bytes. Russian words in windows-1251 are
// high bytes throughout, while Western words mostly mix a few accented letters with ASCII ones.
std::string_view guess_cyrillic_or_western(std::string_view bytes) {
  std::size_t cyrillic = 0, mixed = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (!is_word_byte(static_cast<unsigned char>(bytes[i]))) {
      ++i;
      continue;
    }
    std::size_t length = 0, high = 0;
    while (i < bytes.size() && is_word_byte(static_cast<unsigned char>(bytes[i]))) {
      if (is_high_byte(static_cast<unsigned char>(bytes[i]))) ++high;
      ++length;
      ++i;
    }
    // The bytes CF F0 E8 count as Cyrillic and "caf" with E9 as mixed; a lone high byte or a plain
    // ASCII word counts for neither.
    if (high == length && length >= 2) ++cyrillic;
    else if (high > 0 && high < length) ++mixed;
  }
  // A tie, including no evidence at all, goes to windows-1252.
  return cyrillic > mixed ? "windows-1251" : "windows-1252";
}

bool passes_text_quality(std::u32string_view text) {
  if (text.empty()) return false;
  std::size_t unwanted = 0;
  for (char32_t c : text) {
    if (c == 0) return false;
    const bool control = (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D) || (c >= 0x7F && c <= 0x9F);
    if (c == 0xFFFD || control) ++unwanted;
  }
  // Whole-number form of the one per cent limit: one unwanted character passes in 100 but not in
  // 99, so shorter texts may hold none.
  return unwanted * 100 <= text.size();
}

// The order matters: marks come first, then UTF-8, because a legacy decoder would also accept most
// UTF-8 bytes and turn them into wrong letters. A mark is binding, so bytes that break its
// encoding give none and never fall through to the legacy step.
std::optional<std::string> decode_text_document(std::string_view bytes, std::optional<std::uint32_t> code_page) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    const std::string_view rest = bytes.substr(3);
    if (!base::is_valid_utf8(rest)) return std::nullopt;
    return std::string(rest);
  }
  if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
    auto text = decode_utf16(bytes.substr(2), bytes[0] == '\xFE');
    if (!text || !passes_text_quality(*text)) return std::nullopt;
    return to_utf8(*text);
  }
  // Returned unchanged and without the quality test, so control characters in valid UTF-8 do not
  // cause a refusal.
  if (base::is_valid_utf8(bytes)) return std::string(bytes);

  std::optional<std::u32string> text;
  if (code_page) {
    if (auto label = encoding_label_for_code_page(*code_page)) text = decode_legacy(bytes, *label);
  }
  // The guess steps in when there is no code page, no label for it or no successful conversion;
  // text that was decoded but then fails the quality test is not tried again.
  if (!text) text = decode_legacy(bytes, guess_cyrillic_or_western(bytes));
  if (!text || !passes_text_quality(*text)) return std::nullopt;
  return to_utf8(*text);
}

std::optional<std::string> decode_text_document(std::string_view bytes) {
  return decode_text_document(bytes, system_legacy_code_page());
}

}  // namespace tolvek::context
