#include "http/trust_store.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "base/fs.hpp"

namespace tolvek::http {
namespace {

// What tells one version of a file from another without reading it; none when it cannot be seen.
std::optional<base::FileStat> stamp_of(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto st = base::posix_file_system().stat(path, true);
  if (!st || !*st) return std::nullopt;
  return **st;
}

bool same_stamp(const std::optional<base::FileStat>& a, const std::optional<base::FileStat>& b) {
  if (!a || !b) return !a && !b;
  return base::same_file_version(*a, *b);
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
  std::optional<base::FileStat> bundle;
  std::optional<base::FileStat> extra;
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
  if (!cached.store || !same_stamp(cached.bundle, bundle) || !same_stamp(cached.extra, extra)) {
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
