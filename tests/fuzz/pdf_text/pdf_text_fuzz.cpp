// Fuzz target over the whole extraction run on a PDF in memory: load, font repair, page text in
// both modes, with a small limit so that the sink's cutting is exercised too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_text/extract.hpp"
#include "pdf_text/quiet_faults.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvek::pdf_text::silence_pdf_library_output();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tolvek::pdf_text::run_pdf_extraction_from_memory(bytes, 4096, false);
  (void)tolvek::pdf_text::run_pdf_extraction_from_memory(bytes, 0, true);
  return 0;
}
