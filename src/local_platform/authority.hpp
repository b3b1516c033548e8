#pragma once
// The local backend's own certificate authority and its server certificate for 127.0.0.1, made at
// first start into the state folder and kept there, so that Tolvek trusts the same authority across
// restarts. Files: ca.pem (the authority Tolvek trusts), ca-key.pem, server.pem, server-key.pem; all
// written atomically with mode 0600.

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tolvek::local_platform {

struct ServerIdentity {
  std::filesystem::path ca_file;
  std::string certificate_chain_pem;  // the server certificate
  std::string private_key_pem;
};

// Reads the kept authority and certificate; makes what is missing (or a server certificate that ends
// within 30 days). P-256 keys; the authority lasts ten years, the server certificate two.
Result<ServerIdentity> load_or_create_identity(const std::filesystem::path& state_dir);

}  // namespace tolvek::local_platform
