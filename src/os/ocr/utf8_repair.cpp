/*
 * Copies well-formed sequences byte for byte and puts U+FFFD in place of the others.
 */
#include "os/ocr/utf8_repair.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace tolvek::os::ocr {

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i past the sequence read, so every pass advances; c is negative if it was ill-formed.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      // A lone 0xFF becomes three bytes, so out can outgrow its reservation.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  return out;
}

}  // namespace tolvek::os::ocr
