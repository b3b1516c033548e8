/*
 * Gathers the storage root from the App: a failed directory lookup ends it, a missing owned-id
 * guard only leaves the account callback empty.
 */
#include "context/storage_root.hpp"

#include "desktop/app.hpp"
#include "desktop/owned_ids.hpp"

namespace tolvek::context {

Result<ContextRoot> context_root(const desktop::App& app) {
  auto dir = TRY(app.app_data_dir());
  ContextRoot root{&base::posix_file_system(), std::move(dir)};
  if (auto guard = app.managed<desktop::OwnedIdGuard>()) root.signed_in_account = guard->signed_in_account;
  return root;
}

}  // namespace tolvek::context
