#pragma once
// The identifiers in a command's arguments whose targets belong to an account: a project (the
// context its sessions use) and a stored session. The dispatcher finds them by the keys of the
// command's declared argument record (and, for a raw upload, by the project header its declaration
// names), so a command taking one is checked before its body runs, whoever wrote the body and
// whatever it forgets; the program gives its App the check that knows the accounts (OwnedIdGuard).
// Identifiers nested inside a record (the sessions of a sessions batch) are the store's to check.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::desktop {

enum class OwnedKind : std::uint8_t { project, session };

struct OwnedId {
  OwnedKind kind = OwnedKind::project;
  std::string id;
};

// What an argument under `key` names: "projectId", "projectIds", "contextId", "targetContextId",
// "sourceProjectId", ... name projects, "sessionId" and the like stored sessions, every other key
// nothing of an account's.
constexpr std::optional<OwnedKind> owned_kind_of(std::string_view key) {
  if (key.ends_with("Ids")) key.remove_suffix(1);
  auto names = [key](std::string_view lower, std::string_view upper) {
    return key == lower || (key.size() > upper.size() && key.ends_with(upper));
  };
  if (names("projectId", "ProjectId") || names("contextId", "ContextId")) return OwnedKind::project;
  if (names("sessionId", "SessionId")) return OwnedKind::session;
  return std::nullopt;
}

// The program's answer to whether the signed-in account may act on every one of the identifiers:
// nothing, or the error code the call is refused with (for example "ACCOUNT_CHANGED"). It runs on
// the blocking pool and may read files.
struct OwnedIdGuard {
  std::function<Status(const std::vector<OwnedId>& ids)> check;
  // The account signed in now (none while nobody is), which a project's context records as its
  // first writer.
  std::function<Result<std::optional<std::string>>()> signed_in_account;
};

struct CommandCall;
struct CommandEntry;

// The identifiers the call names under the entry's owned keys: strings and lists of strings of a
// JSON payload, and the entry's project header. Values of another type are left to the argument
// decoding, which refuses them.
std::vector<OwnedId> owned_ids_of(const CommandEntry& entry, const CommandCall& call);

// Takes the refused identifiers out of the call: out of the lists that name them, and a key or the
// project header that names one alone is removed, which the argument decoding then answers as
// missing.
void leave_out_owned_ids(const CommandEntry& entry, CommandCall& call, const std::vector<OwnedId>& refused);

}  // namespace tolvek::desktop
