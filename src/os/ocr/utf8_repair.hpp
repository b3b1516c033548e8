#pragma once
// Texts from the engine are UTF-8 as it wrote them; they are made valid before anyone reads them.

#include <string>
#include <string_view>

namespace tolvek::os::ocr {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);

}  // namespace tolvek::os::ocr
