#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1 and "localhost",
// made in memory when a test starts (nothing is stored in the repository).

#include <string>

namespace tolvek::test {

struct TestCertificates {
  std::string ca_pem;       // the authority's certificate, to be trusted by the client
  std::string leaf_pem;     // the server's certificate, signed by the authority
  std::string leaf_key_pem; // the server's private key
};

// A new authority and server certificate on every call (P-256 keys, valid from an hour ago for a day).
TestCertificates make_test_certificates();

}  // namespace tolvek::test
