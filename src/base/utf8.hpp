#pragma once
// UTF-8 validation (strict, with exact error positions) and lossy decoding with U+FFFD.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::base {

// Where a byte string stops being UTF-8. `valid_up_to` is the length of the valid prefix.
// `invalid_length` is the length (1 to 3) of the bad sequence found there, or none when the text ends
// inside a sequence that could still have been completed.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> invalid_length;
};

std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes).has_value(); }

// "invalid utf-8 sequence of N bytes from index I", or, for a sequence cut off at the end,
// "incomplete utf-8 byte sequence from index I".
std::string describe(const Utf8Error& error);

// Succeeds for valid UTF-8, otherwise fails with describe() of the first error.
Status validate_utf8(std::string_view bytes);

// Every bad sequence (as find_utf8_error delimits them: the longest prefix of a valid sequence, or a
// single byte) becomes one U+FFFD; valid text is returned unchanged.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t scalar);

// Decodes the scalar at `pos` of valid UTF-8 and advances `pos` past it.
char32_t decode_utf8_at(std::string_view valid, std::size_t& pos);

// Like decode_utf8_at for any bytes: a bad sequence gives U+FFFD and `pos` moves past it, as in
// utf8_lossy.
char32_t next_scalar_lossy(std::string_view bytes, std::size_t& pos);

}  // namespace tolvek::base
