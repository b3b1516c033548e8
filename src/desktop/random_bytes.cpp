/*
 * Fills buffers from getrandom and builds integers and hex keys on top of that, ending the process
 * rather than returning without random data.
 */
#include "desktop/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace tolvek::desktop {

void fill_random(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues until the buffer is full.
  while (size > 0) {
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no usable system generator: nothing secure can be made without one
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  fill_random(&value, sizeof value);
  return value;
}

std::string random_key_hex() {
  unsigned char bytes[32];
  fill_random(bytes, sizeof bytes);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High half first: 0xa7 becomes "a7".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace tolvek::desktop
