#include "base/secure_wipe.hpp"

#include <string.h>

namespace tolvek::base {

void secure_wipe(void* data, std::size_t size) {
  if (data && size > 0) explicit_bzero(data, size);
}

void secure_wipe(std::string& text) {
  // Growing to the capacity never reallocates, and makes every byte of the buffer part of the text.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size());
  text.clear();
}

}  // namespace tolvek::base
