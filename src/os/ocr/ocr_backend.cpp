/*
 * Hands out backend serials from 1 up, atomically across threads.
 */
#include "os/ocr/ocr_backend.hpp"

#include <atomic>

namespace tolvek::os::ocr {

std::uint64_t OcrBackend::next_serial() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

}  // namespace tolvek::os::ocr
