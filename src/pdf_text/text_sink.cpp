#include "pdf_text/text_sink.hpp"

#include "pdf_text/detail/utf8.hpp"

namespace tolvek::pdf_text {

Result<std::size_t> check_pdf_text_limit(PdfTextSink& sink, std::string_view bytes) {
  if (sink.probe) {
    if (detail::is_blank_text(bytes)) return bytes.size();
    sink.stopped = true;
    return fail(std::string(kReadableFound));
  }
  const std::size_t room = sink.limit > sink.buffer.size() ? sink.limit - sink.buffer.size() : 0;
  std::size_t take = std::min(room, bytes.size());
  const bool truncated = bytes.size() > room;
  if (truncated && take > 0) {
    while (take > 0 && (static_cast<unsigned char>(bytes[take]) & 0xC0) == 0x80) --take;
  }
  sink.buffer.append(bytes.substr(0, take));
  if (truncated) {
    sink.stopped = true;
    return fail(std::string(kLimitReached));
  }
  return bytes.size();
}

}  // namespace tolvek::pdf_text
