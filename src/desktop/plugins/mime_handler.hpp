#pragma once
// The user's default handler of a MIME type in mimeapps.list ($XDG_CONFIG_HOME/mimeapps.list): how
// tolvek:// links reach the program (desktop environments and xdg-open read the file).

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {

inline constexpr std::string_view deep_link_mime_type = "x-scheme-handler/tolvek";

// The file's text with `mime_type=desktop_id` as the only value of that key in the
// "[Default Applications]" section (created at the end when missing). Every other line, section and
// comment stays as it was.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime_type, std::string_view desktop_id);

// Makes the change in the file (created when missing), replacing it atomically.
Status register_default_handler(const std::filesystem::path& mimeapps_file, std::string_view mime_type,
                                std::string_view desktop_id);

// $XDG_CONFIG_HOME/mimeapps.list: tolvek:// links open "<identifier>.desktop".
Status register_deep_link_default(std::string_view identifier);

}  // namespace tolvek::desktop
