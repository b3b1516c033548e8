#pragma once
// Base64 of RFC 4648: the standard alphabet with padding (section 4) and the URL-safe alphabet without
// padding (section 5). Decoding is strict in both: no white space, no characters outside the alphabet,
// padding exactly where the form requires it (standard) or none at all (URL-safe), and the unused
// bits of the last character must be zero, so that every byte string has exactly one accepted text.

#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::base {

std::string base64_encode(ByteView bytes);
Result<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(ByteView bytes);
Result<Bytes> base64url_decode(std::string_view text);

}  // namespace tolvek::base
