#include "deferred_libraries/loading.hpp"

#include <thread>

#include "deferred_libraries/deferred_library.hpp"

namespace tolvek::deferred_libraries {

DeferredLibrary open_deferred_library(const char* soname) {
  DeferredLibrary library;
  library.handle = ::dlopen(soname, RTLD_LAZY | RTLD_GLOBAL);
  if (!library.handle) {
    const char* why = ::dlerror();
    library.error = std::string(soname) + " could not be loaded: " + (why ? why : "unknown error");
  }
  return library;
}

void load_deferred_libraries_ahead() {
  std::thread([] {
    load_libcrypto();
    load_libcurl();
    load_libzip();
  }).detach();
}

}  // namespace tolvek::deferred_libraries
