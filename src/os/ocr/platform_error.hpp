#pragma once
// Error texts of the OCR layer: a description followed by a 32-bit code, "description (0x80004005)",
// or the code alone when there is no description. The codes are the HRESULT values that describe the
// same kind of failure, so that callers see one shape whatever the engine.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvek::os::ocr {

inline constexpr std::uint32_t kErrorFailed = 0x80004005;       // unspecified failure
inline constexpr std::uint32_t kErrorInvalidArgument = 0x80070057;
inline constexpr std::uint32_t kErrorNotFound = 0x80070002;     // language data missing
inline constexpr std::uint32_t kErrorTimeout = 0x800705B4;
inline constexpr std::uint32_t kErrorBusy = 0x800700AA;         // engine that gave up on a recognition

std::string platform_error_text(std::string_view description, std::uint32_t code);

}  // namespace tolvek::os::ocr
