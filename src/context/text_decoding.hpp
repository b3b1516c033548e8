#pragma once
// Reading a plain-text document's bytes as text: byte-order marks, UTF-8 as it is, and otherwise the
// system's legacy code page (or a Cyrillic-or-Western guess), each checked for readable text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvek::context {

// The legacy code page this system's locale uses, by its Windows number (1251 for CP1251, 932 for
// Shift_JIS, …); none for UTF-8 locales and everything without such a number.
std::optional<std::uint32_t> system_legacy_code_page();
// The same read from a locale name such as "ru_RU.CP1251".
std::optional<std::uint32_t> legacy_code_page_of_locale(std::string_view locale_name);

// The WHATWG label of a code page: windows-874, windows-1250 … windows-1258, shift_jis, gbk, euc-kr,
// big5; none for every other number.
std::optional<std::string_view> encoding_label_for_code_page(std::uint32_t code_page);

// windows-1251 or windows-1252, chosen by counting words of high bytes only against mixed words.
std::string_view guess_cyrillic_or_western(std::string_view bytes);

// At most one unwanted character (U+FFFD, C0 controls other than tab, line feed, form feed and
// carriage return, C1 controls) per hundred; never empty, never a NUL.
bool passes_text_quality(std::u32string_view text);

// The text in UTF-8, or none when the bytes are not readable text. `code_page` stands for the
// system's legacy code page.
std::optional<std::string> decode_text_document(std::string_view bytes, std::optional<std::uint32_t> code_page);
std::optional<std::string> decode_text_document(std::string_view bytes);

}  // namespace tolvek::context
