// The libcrypto functions that our code calls (the SHA-256 digest and the trusted authorities' store),
// each handed on to the library once it is loaded (loading.hpp).
#include <openssl/evp.h>
#include <openssl/x509_vfy.h>

#include "deferred_libraries/deferred_library.hpp"

namespace tolvek::deferred_libraries {

namespace {

struct CryptoLibrary {
  DeferredLibrary library;
  int (*digest)(const void*, size_t, unsigned char*, unsigned int*, const EVP_MD*, ENGINE*) = nullptr;
  int (*digest_init_ex)(EVP_MD_CTX*, const EVP_MD*, ENGINE*) = nullptr;
  int (*digest_update)(EVP_MD_CTX*, const void*, size_t) = nullptr;
  int (*digest_final_ex)(EVP_MD_CTX*, unsigned char*, unsigned int*) = nullptr;
  EVP_MD_CTX* (*md_ctx_new)() = nullptr;
  void (*md_ctx_free)(EVP_MD_CTX*) = nullptr;
  const EVP_MD* (*sha256)() = nullptr;
  X509_STORE* (*store_new)() = nullptr;
  void (*store_free)(X509_STORE*) = nullptr;
  int (*store_up_ref)(X509_STORE*) = nullptr;
  int (*store_set_flags)(X509_STORE*, unsigned long) = nullptr;
  int (*store_load_file)(X509_STORE*, const char*) = nullptr;
  int (*store_load_path)(X509_STORE*, const char*) = nullptr;

  bool loaded() const { return library.loaded(); }
};

CryptoLibrary load() {
  CryptoLibrary lib;
  DeferredLibrary& l = lib.library;
  l = open_deferred_library("libcrypto.so.3");
  find_function(l, "EVP_Digest", lib.digest);
  find_function(l, "EVP_DigestInit_ex", lib.digest_init_ex);
  find_function(l, "EVP_DigestUpdate", lib.digest_update);
  find_function(l, "EVP_DigestFinal_ex", lib.digest_final_ex);
  find_function(l, "EVP_MD_CTX_new", lib.md_ctx_new);
  find_function(l, "EVP_MD_CTX_free", lib.md_ctx_free);
  find_function(l, "EVP_sha256", lib.sha256);
  find_function(l, "X509_STORE_new", lib.store_new);
  find_function(l, "X509_STORE_free", lib.store_free);
  find_function(l, "X509_STORE_up_ref", lib.store_up_ref);
  find_function(l, "X509_STORE_set_flags", lib.store_set_flags);
  find_function(l, "X509_STORE_load_file", lib.store_load_file);
  find_function(l, "X509_STORE_load_path", lib.store_load_path);
  return lib;
}

const CryptoLibrary& crypto() {
  static const CryptoLibrary lib = load();
  return lib;
}

}  // namespace

void load_libcrypto() { crypto(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::crypto;

// Without the library each call fails as OpenSSL's own do: 0 for a failed step, no object.
extern "C" {

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* engine) {
  return crypto().loaded() ? crypto().digest(data, count, md, size, type, engine) : 0;
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine) {
  return context ? crypto().digest_init_ex(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t count) {
  return context ? crypto().digest_update(context, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* md, unsigned int* size) {
  return context ? crypto().digest_final_ex(context, md, size) : 0;
}

EVP_MD_CTX* EVP_MD_CTX_new() { return crypto().loaded() ? crypto().md_ctx_new() : nullptr; }

void EVP_MD_CTX_free(EVP_MD_CTX* context) {
  if (context) crypto().md_ctx_free(context);
}

const EVP_MD* EVP_sha256() { return crypto().loaded() ? crypto().sha256() : nullptr; }

X509_STORE* X509_STORE_new() { return crypto().loaded() ? crypto().store_new() : nullptr; }

void X509_STORE_free(X509_STORE* store) {
  if (store) crypto().store_free(store);
}

int X509_STORE_up_ref(X509_STORE* store) { return store ? crypto().store_up_ref(store) : 0; }

int X509_STORE_set_flags(X509_STORE* store, unsigned long flags) {
  return store ? crypto().store_set_flags(store, flags) : 0;
}

int X509_STORE_load_file(X509_STORE* store, const char* file) {
  return store ? crypto().store_load_file(store, file) : 0;
}

int X509_STORE_load_path(X509_STORE* store, const char* path) {
  return store ? crypto().store_load_path(store, path) : 0;
}

}  // extern "C"
