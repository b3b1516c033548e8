#pragma once
// Percent-decoding: every "%" followed by two hexadecimal digits (either case) becomes the byte of
// that value; a "%" without two hexadecimal digits after it stays as it is; "+" stays "+".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tolvek::base {

// The decoded bytes, which need not be UTF-8.
std::string percent_decode_bytes(std::string_view text);

// The decoded bytes must be UTF-8; otherwise fails with the UTF-8 decoder's message ("invalid utf-8
// sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I", the index
// counted in decoded bytes).
Result<std::string> percent_decode_utf8(std::string_view text);

// Decoded bytes that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// application/x-www-form-urlencoded (WHATWG URL Standard): split on "&", skip empty pieces, split each
// at its first "=" (none: empty value), "+" becomes a space, then percent-decode lossily. Pairs keep
// their order, duplicates included.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view query);

}  // namespace tolvek::base
