#include "http/trust_store.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace tolvek::http {
namespace {

// What tells one version of a file from another without reading it.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The library's own default places of the system's authorities, as its transfers would use them.
struct SystemPlaces {
  std::string bundle;
  std::string directory;
};

const SystemPlaces& system_places() {
  static const SystemPlaces places = [] {
    SystemPlaces found;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (CURL* easy = curl_easy_init()) {
      char* bundle = nullptr;
      char* directory = nullptr;
      if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle) found.bundle = bundle;
      if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &directory) == CURLE_OK && directory) found.directory = directory;
      curl_easy_cleanup(easy);
    }
    return found;
  }();
  return places;
}

struct CachedStore {
  std::optional<FileStamp> bundle;
  std::optional<FileStamp> extra;
  X509_STORE* store = nullptr;
};

std::mutex trust_mutex;
std::map<std::string, CachedStore> trust_stores;  // by extra file ("" for the system's alone)
std::atomic<std::uint64_t> trust_loads{0};

// A new store of the system's authorities and the extra file, checked the way the library checks
// its own: issuers from the store first, and an authority in the store trusted as an anchor.
X509_STORE* load_store(const SystemPlaces& places, const std::string& extra_ca_file) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  trust_loads.fetch_add(1, std::memory_order_relaxed);
  bool ok = true;
  if (!places.bundle.empty() && X509_STORE_load_file(store, places.bundle.c_str()) != 1) ok = false;
  // The directory is looked into per certificate, not read now.
  if (ok && !places.directory.empty()) X509_STORE_load_path(store, places.directory.c_str());
  if (ok && !extra_ca_file.empty() && X509_STORE_load_file(store, extra_ca_file.c_str()) != 1) ok = false;
  if (!ok) {
    X509_STORE_free(store);
    return nullptr;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

}  // namespace

int install_shared_trust(void* ssl_ctx, const std::string& extra_ca_file) {
  const SystemPlaces& places = system_places();
  const auto bundle = stamp_of(places.bundle);
  const auto extra = stamp_of(extra_ca_file);
  if (!extra_ca_file.empty() && !extra) return CURLE_SSL_CACERT_BADFILE;
  std::lock_guard lock(trust_mutex);
  CachedStore& cached = trust_stores[extra_ca_file];
  if (!cached.store || cached.bundle != bundle || cached.extra != extra) {
    X509_STORE* fresh = load_store(places, extra_ca_file);
    if (!fresh) return CURLE_SSL_CACERT_BADFILE;
    // Connections still holding the old store keep their own reference to it.
    if (cached.store) X509_STORE_free(cached.store);
    cached = CachedStore{bundle, extra, fresh};
  }
  if (X509_STORE_up_ref(cached.store) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(ssl_ctx), cached.store);
  return CURLE_OK;
}

std::uint64_t trust_store_loads() { return trust_loads.load(std::memory_order_relaxed); }

}  // namespace tolvek::http
