#pragma once
// The byte sink that page text is written into: it cuts writes at its limit on a character
// boundary, or in probe mode stops at the first readable character, and then refuses for good.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::pdf_text {

inline constexpr std::string_view kLimitReached = "PDF text limit reached";
inline constexpr std::string_view kReadableFound = "Readable PDF text found";

struct PdfTextSink {
  std::string buffer;
  std::size_t limit = 0;
  bool probe = false;
  bool stopped = false;
};

// Writes the bytes; gives the count written, or the sink's refusal.
Result<std::size_t> check_pdf_text_limit(PdfTextSink& sink, std::string_view bytes);

}  // namespace tolvek::pdf_text
