#pragma once
// Character sets of web pages after the WHATWG Encoding Standard: its label table, the choice of a
// page's encoding (response header, meta prescan, byte order mark) and decoding with U+FFFD for
// malformed input.

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::documents::charset {

// The standard's name of the encoding a label stands for ("UTF-8", "windows-1252", "replacement",
// ...), case-insensitive, surrounding ASCII white space ignored; nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value or of a meta tag's text, as a slice of the input.
std::optional<std::string_view> charset_from_content_type(std::string_view text);

// Chooses the encoding of a body and decodes all of it.
std::string sniff_html_charset(std::string_view body, std::string_view content_type);

// Decodes bytes in an encoding named as encoding_for_label gives it; malformed input becomes U+FFFD.
std::string decode(std::string_view bytes, std::string_view encoding);

}  // namespace tolvek::documents::charset
