#pragma once
// One library loaded on first use: its handle, or why it could not be loaded, and the lookup of the
// functions that its forwarders hand calls on to.

#include <dlfcn.h>

#include <string>

namespace tolvek::deferred_libraries {

struct DeferredLibrary {
  void* handle = nullptr;
  std::string error;  // set when the library or one of the functions could not be found

  bool loaded() const { return handle && error.empty(); }
};

// Global, so that modules loaded later that link the library themselves (the OCR engine links
// libcurl) find the same copy.
DeferredLibrary open_deferred_library(const char* soname);

template <typename Function>
void find_function(DeferredLibrary& library, const char* name, Function& out) {
  out = library.handle ? reinterpret_cast<Function>(::dlsym(library.handle, name)) : nullptr;
  if (!out && library.error.empty()) library.error = std::string(name) + " could not be found";
}

// Each loads its library and looks up its functions, once; later calls return at once.
void load_libcurl();
void load_libcrypto();
void load_libzip();

}  // namespace tolvek::deferred_libraries
