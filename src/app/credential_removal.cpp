#include "app/credential_removal.hpp"

#include "app/generated_context.hpp"
#include "platform/credentials.hpp"
#include "providers/byok_credentials.hpp"

namespace tolvek::app {

int run_credential_removal() {
  const config::GeneratedContext context = create_generated_context();
  const bool platform_removed = platform::remove_stored_platform_credentials(context.config).has_value();
  const bool keys_removed = providers::byok_remove_all_credentials(context.config.identifier).has_value();
  return platform_removed && keys_removed ? 0 : 1;
}

}  // namespace tolvek::app
