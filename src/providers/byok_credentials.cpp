/*
 * Builds the credential namespace by adding a suffix to the application identifier, so
 * "com.example" gives "com.example.byok", and walks a fixed entry list to clear it.
 */
#include "providers/byok_credentials.hpp"

#include "os/credentials/credential_store.hpp"

namespace tolvek::providers {

std::string byok_credential_namespace(std::string_view app_identifier) {
  return std::string(app_identifier) + ".byok";
}

Status byok_remove_all_credentials(std::string_view app_identifier) {
  const std::string space = byok_credential_namespace(app_identifier);
  for (std::string_view name : kProviderKeyEntries) {
    TRY(os::credential_store_remove(space, std::string(name)));
  }
  return {};
}

}  // namespace tolvek::providers
