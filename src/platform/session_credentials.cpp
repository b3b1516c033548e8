/*
 * Reads, replaces and removes the credential entries behind a stored session: refresh token,
 * owning account and login attempt. A session counts as stored only when both token and owner are
 * present, and the order of writes relies on that. Nothing here takes a lock, so callers have to
 * serialize these sequences themselves.
 */
#include "platform/session_credentials.hpp"

#include "base/secure_wipe.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"

namespace tolvek::platform {
namespace {

const std::string owner_entry(kLocalHistoryOwnerEntry);
const std::string token_entry(kRefreshTokenEntry);
const std::string attempt_entry(kLoginAttemptEntry);

}  // namespace

Result<std::optional<base::Uuid>> load_local_identity(const std::string& space) {
  auto token = TRY(os::credential_store_read(space, token_entry));
  if (!token) return std::optional<base::Uuid>{};
  // Only whether there is one counts here: the token itself is not kept.
  base::secure_wipe(*token);
  auto owner = TRY(os::credential_store_read(space, owner_entry));
  // A token without an owner is what an interrupted change of account leaves, and it reads as no
  // session.
  if (!owner) return std::optional<base::Uuid>{};
  auto id = base::parse_uuid(*owner);
  if (!id) return fail(std::string(kInvalidLocalIdentity));
  return std::optional<base::Uuid>(*id);
}

Result<bool> store_session_credentials(const std::string& space, const base::Uuid& account,
                                       const std::string& refresh_token) {
  const std::string owner_text = base::to_string(account);
  auto stored_owner = os::credential_store_read(space, owner_entry);
  // A failed read of the owner falls through to the full replacement.
  if (stored_owner && *stored_owner && **stored_owner == owner_text)
    return os::credential_store_save(space, token_entry, refresh_token).has_value();

  // Another account, none, or unknown: the owner entry goes first and comes back last.
  TRY(os::credential_store_remove(space, owner_entry));
  // If this save fails, the owner is already gone, so a token is never paired with the previous
  // account.
  TRY(os::credential_store_save(space, token_entry, refresh_token));
  TRY(os::credential_store_save(space, owner_entry, owner_text));
  return true;
}

Status remove_deleted_account_credentials(const std::string& space, const base::Uuid& account) {
  auto owner = TRY(os::credential_store_read(space, owner_entry));
  // Another account's entries stay untouched, and the call still succeeds.
  if (!owner || *owner != base::to_string(account)) return {};
  TRY(os::credential_store_remove(space, token_entry));
  TRY(os::credential_store_remove(space, attempt_entry));
  // Removed last, so a call repeated after a failure above still matches the owner and can finish.
  return os::credential_store_remove(space, owner_entry);
}

Result<TakenLoginAttempt> load_login_attempt(const std::string& space, const CallbackOutcome& outcome) {
  auto text = TRY(os::credential_store_read(space, attempt_entry));
  if (!text) return fail(std::string(kLoginAttemptMissing));
  // Removed before parsing and before the outcome is examined, so an attempt serves one callback
  // at most, even a malformed or failed one.
  TRY(os::credential_store_remove(space, attempt_entry));
  auto attempt = records::login_attempt_parse(*text);
  if (!attempt) return fail(std::string(kInvalidLoginAttempt));
  if (const auto* error = std::get_if<CallbackError>(&outcome)) return fail(error->error);
  return TakenLoginAttempt{std::move(*attempt), std::get<CallbackCode>(outcome).code};
}

}  // namespace tolvek::platform
