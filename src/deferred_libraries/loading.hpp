#pragma once
// Three libraries that the program needs only once it is running are loaded by the program itself on
// first use, not by the dynamic loader before main: libcurl (and with it OpenSSL's TLS library, LDAP,
// SASL, SSH and RTMP), libzip and OpenSSL's libcrypto. Mapping and relocating them took about 10 ms
// of every start, before the window could be made. Our code includes their headers and calls them as
// usual: the functions it calls are defined in this folder (libcurl_functions.cpp and its two
// neighbours), each handing the call on to the loaded library's own, bound as the program's other
// late libraries are (base/late_library.hpp). SHA-256 opens libcrypto by itself (base/sha256.cpp).
//
// A library that cannot be loaded fails each call as the library reports a failure of its own (no
// handle, an error code), and its error texts (curl_easy_strerror, zip_error_strerror) tell why.

namespace tolvek::deferred_libraries {

// Starts loading the three on a thread of its own and returns at once, so that the first call finds
// them loaded. A call that comes first waits for its library's load either way.
void load_deferred_libraries_ahead();

}  // namespace tolvek::deferred_libraries
