#include "store/sessions/sessions_owner_check.hpp"

#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "base/error_codes.hpp"
#include "base/uuid.hpp"

namespace tolvek::store {

using records::SessionsMutation;
using records::StoredSession;

bool same_account(std::string_view a, std::string_view b) {
  auto ua = base::parse_uuid(a);
  auto ub = base::parse_uuid(b);
  if (ua && ub) return *ua == *ub;
  return a == b;
}

Status OwnerCheck::allow(const std::optional<std::string>& owner) {
  if (!owner || !services_.signed_in_account) return {};
  if (!account_) account_ = TRY(services_.signed_in_account());
  if (!*account_ || !same_account(*owner, **account_)) return fail(std::string(base::kAccountChanged));
  return {};
}

Status OwnerCheck::allow_project_writer(std::string_view context_id) {
  // Without an account to compare with no owner is compared, and the file need not be read.
  if (context_id.empty() || !services_.signed_in_account || !services_.project_owner) return {};
  auto owner = TRY(services_.project_owner(context_id));
  return allow(owner);
}

Status check_mutation_owners(const SessionsServices& services, const records::SessionsState& state,
                             const StoredSessionLookup& find, const std::vector<SessionsMutation>& mutations) {
  OwnerCheck check(services);
  auto stored_owner = [&](std::string_view id) -> std::optional<std::string> {
    if (const StoredSession* s = find(id)) return s->owner_user_id;
    return std::nullopt;
  };
  // The project of each session an earlier mutation of the batch placed or removed (none: removed).
  std::unordered_map<std::string, std::optional<std::string>> placed;
  auto project_of = [&](const std::string& id) -> std::optional<std::string> {
    if (auto it = placed.find(id); it != placed.end()) return it->second;
    if (const StoredSession* s = find(id)) return s->context_id;
    return std::nullopt;
  };
  // The projects the batch brings a session into.
  std::unordered_set<std::string> entered;
  for (const auto& m : mutations) {
    if (const auto* create = std::get_if<records::CreateSession>(&m.value)) {
      const StoredSession& s = create->session;
      TRY(check.allow(stored_owner(s.id)));
      TRY(check.allow(s.owner_user_id));
      // A session that exists already stays as it is.
      if (project_of(s.id)) continue;
      if (!s.context_id.empty()) entered.insert(s.context_id);
      placed[s.id] = s.context_id;
    } else if (const auto* update = std::get_if<records::UpdateSession>(&m.value)) {
      const StoredSession& s = update->session;
      TRY(check.allow(stored_owner(s.id)));
      TRY(check.allow(s.owner_user_id));
      const std::optional<std::string> before = project_of(s.id);
      // An update naming a project for no session stored is refused as a move into it would be.
      if (before != s.context_id && !s.context_id.empty()) entered.insert(s.context_id);
      if (before) placed[s.id] = s.context_id;
    } else if (const auto* select = std::get_if<records::SelectSession>(&m.value)) {
      TRY(check.allow(stored_owner(select->session_id)));
    } else if (const auto* rename = std::get_if<records::RenameSession>(&m.value)) {
      TRY(check.allow(stored_owner(rename->session_id)));
    } else if (const auto* reorder = std::get_if<records::ReorderSessions>(&m.value)) {
      for (const auto& id : reorder->session_ids) TRY(check.allow(stored_owner(id)));
    } else if (const auto* deletion = std::get_if<records::DeleteSessions>(&m.value)) {
      for (const auto& id : deletion->session_ids) {
        TRY(check.allow(stored_owner(id)));
        placed[id] = std::nullopt;
      }
    }
  }
  if (entered.empty()) return {};
  // The account is asked once: each further owner is a comparison.
  for (const auto& s : state.sessions)
    if (entered.contains(s.context_id)) TRY(check.allow(s.owner_user_id));
  for (const auto& context_id : entered) TRY(check.allow_project_writer(context_id));
  return {};
}

}  // namespace tolvek::store
