// Fuzz target over the extraction of a job posting from a page: the character-set choice and
// decoding of the body, then the parse (structured data, selectors, visible text, cleanup).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/detail/charset.hpp"
#include "documents/job_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first line, when short, stands for the response's content type.
  std::string_view content_type = "text/html";
  std::string_view body = bytes;
  if (auto end = bytes.find('\n'); end != std::string_view::npos && end < 80) {
    content_type = bytes.substr(0, end);
    body = bytes.substr(end + 1);
  }
  tolvek::records::JobLabels labels{"R", "C", "Re", "Q", "S", "E", "ET", "LT", "B", "Ed", "Sa", "L", "AL"};
  std::string page = tolvek::documents::charset::sniff_html_charset(body, content_type);
  (void)tolvek::documents::parse_job_page(page, labels);
  return 0;
}
