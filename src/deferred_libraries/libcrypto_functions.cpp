// The libcrypto functions of the trusted authorities' store that our connections use, each handed on
// to the library once it is loaded (loading.hpp). The digest opens the library by itself
// (base/sha256.cpp).
#include <openssl/x509_vfy.h>

#include "base/late_library.hpp"
#include "deferred_libraries/library_loads.hpp"

namespace tolvek::deferred_libraries {

namespace {

#define TOLVEK_STORE_FUNCTIONS(F) \
  F(X509_STORE_new)               \
  F(X509_STORE_free)              \
  F(X509_STORE_up_ref)            \
  F(X509_STORE_set_flags)         \
  F(X509_STORE_load_file)         \
  F(X509_STORE_load_path)

struct StoreFunctions {
  TOLVEK_STORE_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

TOLVEK_DEFINE_LATE_LIBRARY(store_functions, StoreFunctions, "libcrypto.so.3", TOLVEK_STORE_FUNCTIONS)

// The loaded library's functions; none when it could not be loaded.
const StoreFunctions* crypto() {
  auto functions = store_functions();
  return functions ? *functions : nullptr;
}

}  // namespace

void load_libcrypto() { crypto(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::crypto;

// Without the library each call fails as OpenSSL's own do: no store, 0 for a failed step.
extern "C" {

X509_STORE* X509_STORE_new() {
  const auto* f = crypto();
  return f ? f->X509_STORE_new() : nullptr;
}

void X509_STORE_free(X509_STORE* store) {
  if (store) crypto()->X509_STORE_free(store);
}

int X509_STORE_up_ref(X509_STORE* store) { return store ? crypto()->X509_STORE_up_ref(store) : 0; }

int X509_STORE_set_flags(X509_STORE* store, unsigned long flags) {
  return store ? crypto()->X509_STORE_set_flags(store, flags) : 0;
}

int X509_STORE_load_file(X509_STORE* store, const char* file) {
  return store ? crypto()->X509_STORE_load_file(store, file) : 0;
}

int X509_STORE_load_path(X509_STORE* store, const char* path) {
  return store ? crypto()->X509_STORE_load_path(store, path) : 0;
}

}  // extern "C"
