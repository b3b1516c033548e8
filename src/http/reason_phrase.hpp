#pragma once
// Standard reason phrases of HTTP status codes, from our own table (HTTP/2 answers carry none).

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvek::http {

// The phrase, or "<unknown status code>" for a status without a standard one.
std::string_view reason_phrase(std::uint16_t status);

// "429 Too Many Requests", "599 <unknown status code>".
std::string status_with_phrase(std::uint16_t status);

}  // namespace tolvek::http
