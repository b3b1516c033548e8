#include "base/late_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tolvek::base {

namespace {

std::string loader_error() {
  const char* why = ::dlerror();
  return why ? why : "unknown error";
}

}  // namespace

Result<LateLibrary> open_late_library(const std::string& soname) {
  if (soname.empty() || soname.find('/') != std::string::npos) {
    return fail(fmt::format("The library name \"{}\" is not a plain library file name", soname));
  }
  // Bound at once: a missing function shows here, as the library's error, rather than as a crash
  // at its first call. Local: nothing that the program loads later binds to it by accident.
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(fmt::format("The library {} could not be loaded: {}", soname, loader_error()));
  return LateLibrary{handle, soname};
}

Result<void*> late_library_symbol(const LateLibrary& library, const char* symbol) {
  ::dlerror();
  void* address = ::dlsym(library.handle, symbol);
  if (!address) return fail(fmt::format("The library {} has no function {}: {}", library.name, symbol, loader_error()));
  return address;
}

}  // namespace tolvek::base
