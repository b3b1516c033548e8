#include "runtime/thread_name.hpp"

#include <pthread.h>

namespace tolvek::runtime {

std::string thread_name_for_system(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Do not leave half a character behind: step back over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  pthread_setname_np(pthread_self(), thread_name_for_system(name).c_str());
}

std::string current_thread_name() {
  char buffer[32] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace tolvek::runtime
