#pragma once
// Small UTF-8 helpers the PDF code needs: validity, lossy decoding and Unicode white space.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvek::pdf_text::detail {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The bytes with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// True when the (lossily decoded) text holds only Unicode white space, or nothing.
bool is_blank_text(std::string_view bytes);

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Cuts the text to at most `max_chars` Unicode scalar values.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace tolvek::pdf_text::detail
