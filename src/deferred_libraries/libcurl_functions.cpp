// The libcurl functions that our code calls, each handed on to the library once it is loaded
// (loading.hpp). The options and information are variadic: each argument is read as the type that
// libcurl reads for its number, and passed on as that type.
// The definitions below replace the header's type-checking macros of the same names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdarg>

#include "deferred_libraries/deferred_library.hpp"

namespace tolvek::deferred_libraries {

namespace {

struct CurlLibrary {
  DeferredLibrary library;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_pause)(CURL*, int) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  void (*free_memory)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_socket_action)(CURLM*, curl_socket_t, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
  const char* (*multi_strerror)(CURLMcode) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLU* (*url_dup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  // OpenSSL's, for the trust store that a connection's set-up hands to it: from the TLS library that
  // libcurl itself was loaded with.
  void (*ssl_ctx_set_cert_store)(SSL_CTX*, X509_STORE*) = nullptr;

  bool loaded() const { return library.loaded(); }
  const char* error() const { return library.error.c_str(); }
};

CurlLibrary load() {
  CurlLibrary lib;
  DeferredLibrary& l = lib.library;
  l = open_deferred_library("libcurl.so.4");
  find_function(l, "curl_global_init", lib.global_init);
  find_function(l, "curl_easy_init", lib.easy_init);
  find_function(l, "curl_easy_cleanup", lib.easy_cleanup);
  find_function(l, "curl_easy_setopt", lib.easy_setopt);
  find_function(l, "curl_easy_getinfo", lib.easy_getinfo);
  find_function(l, "curl_easy_perform", lib.easy_perform);
  find_function(l, "curl_easy_pause", lib.easy_pause);
  find_function(l, "curl_easy_strerror", lib.easy_strerror);
  find_function(l, "curl_free", lib.free_memory);
  find_function(l, "curl_slist_append", lib.slist_append);
  find_function(l, "curl_slist_free_all", lib.slist_free_all);
  find_function(l, "curl_multi_init", lib.multi_init);
  find_function(l, "curl_multi_cleanup", lib.multi_cleanup);
  find_function(l, "curl_multi_setopt", lib.multi_setopt);
  find_function(l, "curl_multi_add_handle", lib.multi_add_handle);
  find_function(l, "curl_multi_remove_handle", lib.multi_remove_handle);
  find_function(l, "curl_multi_socket_action", lib.multi_socket_action);
  find_function(l, "curl_multi_info_read", lib.multi_info_read);
  find_function(l, "curl_multi_strerror", lib.multi_strerror);
  find_function(l, "curl_url", lib.url);
  find_function(l, "curl_url_cleanup", lib.url_cleanup);
  find_function(l, "curl_url_dup", lib.url_dup);
  find_function(l, "curl_url_get", lib.url_get);
  find_function(l, "curl_url_set", lib.url_set);
  // From the TLS library that libcurl was loaded with (the handle's lookup covers what it needs).
  find_function(l, "SSL_CTX_set_cert_store", lib.ssl_ctx_set_cert_store);
  return lib;
}

const CurlLibrary& curl() {
  static const CurlLibrary lib = load();
  return lib;
}

// What option and information numbers say of the argument that follows them, as libcurl reads it.
enum class ArgumentKind { long_value, pointer, function, offset };

ArgumentKind option_argument(int option) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return ArgumentKind::long_value;
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return ArgumentKind::pointer;
  if (option < CURLOPTTYPE_OFF_T) return ArgumentKind::function;
  if (option < CURLOPTTYPE_BLOB) return ArgumentKind::offset;
  return ArgumentKind::pointer;
}

template <typename Code, typename Handle, typename Option>
Code set_option(Code (*real)(Handle, Option, ...), Code failed, Handle handle, Option option, va_list args) {
  if (!real) return failed;
  switch (option_argument(static_cast<int>(option))) {
    case ArgumentKind::long_value:
      return real(handle, option, va_arg(args, long));
    case ArgumentKind::pointer:
      return real(handle, option, va_arg(args, void*));
    case ArgumentKind::function:
      return real(handle, option, va_arg(args, void (*)()));
    case ArgumentKind::offset:
      return real(handle, option, va_arg(args, curl_off_t));
  }
  return failed;
}

}  // namespace

void load_libcurl() { curl(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::curl;

extern "C" {

CURLcode curl_global_init(long flags) { return curl().loaded() ? curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().loaded() ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (handle) curl().easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLcode code = tolvek::deferred_libraries::set_option(curl().loaded() ? curl().easy_setopt : nullptr,
                                                               CURLE_FAILED_INIT, handle, option, args);
  va_end(args);
  return code;
}

// Every piece of information is written through the one pointer that follows its number.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) { return curl().loaded() ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  return curl().loaded() ? curl().easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded() ? curl().easy_strerror(code) : curl().error();
}

void curl_free(void* pointer) {
  if (pointer) curl().free_memory(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded() ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) curl().slist_free_all(list);
}

CURLM* curl_multi_init() { return curl().loaded() ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* multi) { return multi ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  va_list args;
  va_start(args, option);
  const CURLMcode code = tolvek::deferred_libraries::set_option(curl().loaded() ? curl().multi_setopt : nullptr,
                                                                CURLM_BAD_HANDLE, multi, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().loaded() ? curl().multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().loaded() ? curl().multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
  return curl().loaded() ? curl().multi_socket_action(multi, socket, events, running) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().loaded() ? curl().multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  return curl().loaded() ? curl().multi_strerror(code) : curl().error();
}

CURLU* curl_url() { return curl().loaded() ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
  if (url) curl().url_cleanup(url);
}

CURLU* curl_url_dup(CURLU* url) { return url ? curl().url_dup(url) : nullptr; }

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return url ? curl().url_get(url, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return url ? curl().url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

// Called from within a connection's set-up, so libcurl, and with it the TLS library, is loaded.
void SSL_CTX_set_cert_store(SSL_CTX* context, X509_STORE* store) { curl().ssl_ctx_set_cert_store(context, store); }

}  // extern "C"
