/*
 * Writes the code as eight upper-case hexadecimal digits, zero-padded, in parentheses only after a
 * description.
 */
#include "os/ocr/platform_error.hpp"

#include <fmt/format.h>

namespace tolvek::os::ocr {

std::string platform_error_text(std::string_view description, std::uint32_t code) {
  if (description.empty()) return fmt::format("0x{:08X}", code);
  return fmt::format("{} (0x{:08X})", description, code);
}

}  // namespace tolvek::os::ocr
