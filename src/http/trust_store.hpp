#pragma once
// The certificate authorities that TLS connections trust: the system's bundle and, for test peers,
// one extra PEM file. Parsing the system bundle takes milliseconds of CPU, and every new connection
// (a fresh one for each POST) would otherwise do it again, so each set of files is parsed once per
// process into one store that every connection of every client shares. A file that changes on disk
// (another size, time or inode) is parsed again for the connections made after the change.

#include <cstdint>
#include <string>

namespace tolvek::http {

// Puts the shared store for the system bundle plus `extra_ca_file` (empty: none) into the OpenSSL
// context of a connection being set up (an SSL_CTX*). Returns a CURLcode: CURLE_OK, or
// CURLE_SSL_CACERT_BADFILE when a file cannot be read or holds no certificate.
int install_shared_trust(void* ssl_ctx, const std::string& extra_ca_file);

// How many times this process has parsed a set of trusted files so far (for tests).
std::uint64_t trust_store_loads();

}  // namespace tolvek::http
