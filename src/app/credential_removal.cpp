/*
 * Builds the generated context and runs two removals in turn, giving the first the whole config
 * and the second only its identifier.
 */
#include "app/credential_removal.hpp"

#include "app/startup/generated_context.hpp"
#include "platform/platform.hpp"
#include "providers/byok_credentials.hpp"

namespace tolvek::app {

int run_credential_removal() {
  const config::GeneratedContext context = create_generated_context();
  if (!platform::remove_stored_platform_credentials(context.config)) return 1;
  return providers::byok_remove_all_credentials(context.config.identifier) ? 0 : 1;
}

}  // namespace tolvek::app
