/*
 * Keeps the refresh token and the owner id as two separate credential entries that count as an
 * identity only together. Since they cannot be written in one step, storing orders its writes so
 * that an interruption leaves no owner entry, which loading reads as nobody signed in.
 */
#include "app/login_state.hpp"

#include "os/credentials/credential_store.hpp"
#include "platform/credentials.hpp"

namespace tolvek::app {
namespace {

const std::string owner_entry(platform::kLocalHistoryOwnerEntry);
const std::string token_entry(platform::kRefreshTokenEntry);

}  // namespace

Result<std::optional<base::Uuid>> load_local_identity(const std::string& space) {
  auto token = os::credential_store_read(space, token_entry);
  if (!token) return fail(token.error());
  if (!*token) return std::optional<base::Uuid>{};
  auto owner = os::credential_store_read(space, owner_entry);
  if (!owner) return fail(owner.error());
  if (!*owner) return std::optional<base::Uuid>{};
  auto id = base::parse_uuid(**owner);
  if (!id) return fail("INVALID_LOCAL_IDENTITY");
  return std::optional<base::Uuid>(*id);
}

Result<bool> store_session_credentials(const std::string& space, const base::Uuid& account,
                                       const std::string& refresh_token) {
  const std::string owner_text = base::to_string(account);
  auto stored_owner = os::credential_store_read(space, owner_entry);
  // An owner entry that cannot be read does not end the call; it is treated like another account
  // and rewritten in full.
  if (stored_owner && *stored_owner && **stored_owner == owner_text)
    return os::credential_store_save(space, token_entry, refresh_token).has_value();

  // Another account, none, or unknown: the owner entry goes first and comes back last.
  if (auto removed = os::credential_store_remove(space, owner_entry); !removed) return fail(removed.error());
  // If this write fails the old owner is already removed, so a token left from before is not
  // credited to anyone.
  if (auto saved = os::credential_store_save(space, token_entry, refresh_token); !saved) return fail(saved.error());
  if (auto saved = os::credential_store_save(space, owner_entry, owner_text); !saved) return fail(saved.error());
  return true;
}

}  // namespace tolvek::app
