#pragma once
// The name of the calling thread, to tell which pool or loop ran a piece of work.

#include <pthread.h>

#include <string>

namespace tolvek::test {

inline std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

}  // namespace tolvek::test
