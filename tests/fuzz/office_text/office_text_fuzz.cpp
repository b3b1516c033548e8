// Fuzz target over the Office text: the input as a Word, PowerPoint and Excel archive, and as the
// XML of one part.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/detail/office_parts.hpp"
#include "documents/office_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tolvek::documents::extract_docx_text(bytes);
  (void)tolvek::documents::extract_pptx_text(bytes);
  (void)tolvek::documents::extract_xlsx_text(bytes);
  (void)tolvek::documents::office::extract_ooxml_text_runs(bytes, tolvek::documents::office::word_run_names());
  return 0;
}
