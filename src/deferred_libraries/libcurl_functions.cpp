// The libcurl functions that our code calls, each handed on to the library once it is loaded
// (loading.hpp). The options and information are variadic: each argument is read as the type that
// libcurl reads for its number, and passed on as that type.

// The definitions below replace the header's type-checking macros of the same names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdarg>
#include <string>

#include "base/late_library.hpp"
#include "deferred_libraries/library_loads.hpp"

namespace tolvek::deferred_libraries {

namespace {

#define TOLVEK_CURL_FUNCTIONS(F) \
  F(curl_global_init)            \
  F(curl_easy_init)              \
  F(curl_easy_cleanup)           \
  F(curl_easy_setopt)            \
  F(curl_easy_getinfo)           \
  F(curl_easy_perform)           \
  F(curl_easy_pause)             \
  F(curl_easy_strerror)          \
  F(curl_free)                   \
  F(curl_slist_append)           \
  F(curl_slist_free_all)         \
  F(curl_multi_init)             \
  F(curl_multi_cleanup)          \
  F(curl_multi_setopt)           \
  F(curl_multi_add_handle)       \
  F(curl_multi_remove_handle)    \
  F(curl_multi_socket_action)    \
  F(curl_multi_info_read)        \
  F(curl_multi_strerror)         \
  F(curl_url)                    \
  F(curl_url_cleanup)            \
  F(curl_url_dup)                \
  F(curl_url_get)                \
  F(curl_url_set)                \
  F(SSL_CTX_set_cert_store)

// OpenSSL's SSL_CTX_set_cert_store, for the trust store that a connection's set-up hands to it, is
// looked up through libcurl: it is the TLS library that libcurl itself was loaded with.
struct CurlFunctions {
  TOLVEK_CURL_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

TOLVEK_DEFINE_LATE_LIBRARY(curl_functions, CurlFunctions, "libcurl.so.4", TOLVEK_CURL_FUNCTIONS)

// The loaded library's functions; none when it could not be loaded.
const CurlFunctions* curl() {
  auto functions = curl_functions();
  return functions ? *functions : nullptr;
}

// Why the library could not be loaded, as the text of every error.
const char* unloaded() {
  static const std::string why = curl_functions().error();
  return why.c_str();
}

// What option numbers say of the argument that follows them, as libcurl reads it.
enum class ArgumentKind { long_value, pointer, function, offset };

ArgumentKind option_argument(int option) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return ArgumentKind::long_value;
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return ArgumentKind::pointer;
  if (option < CURLOPTTYPE_OFF_T) return ArgumentKind::function;
  if (option < CURLOPTTYPE_BLOB) return ArgumentKind::offset;
  return ArgumentKind::pointer;
}

template <typename Code, typename Handle, typename Option>
Code set_option(Code (*real)(Handle, Option, ...), Handle handle, Option option, va_list args) {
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
  return real(handle, option, va_arg(args, void*));
}

}  // namespace

void load_libcurl() { curl(); }

}  // namespace tolvek::deferred_libraries

using tolvek::deferred_libraries::curl;
using tolvek::deferred_libraries::unloaded;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* f = curl();
  return f ? f->curl_global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto* f = curl();
  return f ? f->curl_easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  if (handle) curl()->curl_easy_cleanup(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto* f = curl();
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  const CURLcode code = tolvek::deferred_libraries::set_option(f->curl_easy_setopt, handle, option, args);
  va_end(args);
  return code;
}

// Every piece of information is written through the one pointer that follows its number.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto* f = curl();
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return f->curl_easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto* f = curl();
  return f ? f->curl_easy_perform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  const auto* f = curl();
  return f ? f->curl_easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* f = curl();
  return f ? f->curl_easy_strerror(code) : unloaded();
}

void curl_free(void* pointer) {
  if (pointer) curl()->curl_free(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* f = curl();
  return f ? f->curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) curl()->curl_slist_free_all(list);
}

CURLM* curl_multi_init() {
  const auto* f = curl();
  return f ? f->curl_multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) { return multi ? curl()->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE; }

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  const auto* f = curl();
  if (!f) return CURLM_BAD_HANDLE;
  va_list args;
  va_start(args, option);
  const CURLMcode code = tolvek::deferred_libraries::set_option(f->curl_multi_setopt, multi, option, args);
  va_end(args);
  return code;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  const auto* f = curl();
  return f ? f->curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  const auto* f = curl();
  return f ? f->curl_multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
  const auto* f = curl();
  return f ? f->curl_multi_socket_action(multi, socket, events, running) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  const auto* f = curl();
  return f ? f->curl_multi_info_read(multi, left) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
  const auto* f = curl();
  return f ? f->curl_multi_strerror(code) : unloaded();
}

CURLU* curl_url() {
  const auto* f = curl();
  return f ? f->curl_url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (url) curl()->curl_url_cleanup(url);
}

CURLU* curl_url_dup(CURLU* url) { return url ? curl()->curl_url_dup(url) : nullptr; }

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  return url ? curl()->curl_url_get(url, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return url ? curl()->curl_url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

// Called from within a connection's set-up, so libcurl, and with it the TLS library, is loaded.
void SSL_CTX_set_cert_store(SSL_CTX* context, X509_STORE* store) { curl()->SSL_CTX_set_cert_store(context, store); }

}  // extern "C"
