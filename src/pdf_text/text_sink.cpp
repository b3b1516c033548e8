/*
 * Appends what fits of a write and fails when it had to cut, or, in probe mode, stores nothing and
 * fails on non-blank text.
 */
#include "pdf_text/text_sink.hpp"

#include "base/text.hpp"

namespace tolvek::pdf_text {

Result<std::size_t> check_pdf_text_limit(PdfTextSink& sink, std::string_view bytes) {
  if (sink.probe) {
    if (base::is_blank(bytes)) return bytes.size();
    sink.stopped = true;
    return fail(std::string(kReadableFound));
  }
  // Sizes are unsigned: without the comparison, a buffer beyond the limit would give a huge room
  // instead of 0.
  const std::size_t room = sink.limit > sink.buffer.size() ? sink.limit - sink.buffer.size() : 0;
  std::size_t take = std::min(room, bytes.size());
  const bool truncated = bytes.size() > room;
  if (truncated) take = base::floor_char_boundary(bytes, take);
  sink.buffer.append(bytes.substr(0, take));
  if (truncated) {
    sink.stopped = true;
    return fail(std::string(kLimitReached));
  }
  return bytes.size();
}

}  // namespace tolvek::pdf_text
