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

namespace {

// What a batch brings into the stored state, followed mutation by mutation: each session it names
// is checked as it comes, and the projects it brings a session into once it has all been seen.
class BatchOwners {
 public:
  BatchOwners(const SessionsServices& services, const StoredSessionLookup& find) : check_(services), find_(find) {}

  Status create(const StoredSession& s) {
    TRY(check_.allow(stored_owner(s.id)));
    TRY(check_.allow(s.owner_user_id));
    // A session that exists already stays as it is.
    if (project_of(s.id)) return {};
    if (!s.context_id.empty()) entered_.insert(s.context_id);
    placed_[s.id] = s.context_id;
    return {};
  }

  Status apply(const SessionsMutation& m) {
    if (const auto* create_one = std::get_if<records::CreateSession>(&m.value)) return create(create_one->session);
    if (const auto* update = std::get_if<records::UpdateSession>(&m.value)) {
      const StoredSession& s = update->session;
      TRY(check_.allow(stored_owner(s.id)));
      TRY(check_.allow(s.owner_user_id));
      const std::optional<std::string> before = project_of(s.id);
      // An update naming a project for no session stored is refused as a move into it would be.
      if (before != s.context_id && !s.context_id.empty()) entered_.insert(s.context_id);
      if (before) placed_[s.id] = s.context_id;
    } else if (const auto* select = std::get_if<records::SelectSession>(&m.value)) {
      TRY(check_.allow(stored_owner(select->session_id)));
    } else if (const auto* rename = std::get_if<records::RenameSession>(&m.value)) {
      TRY(check_.allow(stored_owner(rename->session_id)));
    } else if (const auto* reorder = std::get_if<records::ReorderSessions>(&m.value)) {
      for (const auto& id : reorder->session_ids) TRY(check_.allow(stored_owner(id)));
    } else if (const auto* deletion = std::get_if<records::DeleteSessions>(&m.value)) {
      for (const auto& id : deletion->session_ids) {
        TRY(check_.allow(stored_owner(id)));
        placed_[id] = std::nullopt;
      }
    }
    return {};
  }

  // Every project entered is free of other accounts' sessions in `stored` and of another account's
  // context.
  Status finish(const std::vector<StoredSession>& stored) {
    if (entered_.empty()) return {};
    // The account is asked once: each further owner is a comparison.
    for (const auto& s : stored)
      if (entered_.contains(s.context_id)) TRY(check_.allow(s.owner_user_id));
    for (const auto& context_id : entered_) TRY(check_.allow_project_writer(context_id));
    return {};
  }

 private:
  std::optional<std::string> stored_owner(std::string_view id) const {
    if (const StoredSession* s = find_(id)) return s->owner_user_id;
    return std::nullopt;
  }
  std::optional<std::string> project_of(const std::string& id) const {
    if (auto it = placed_.find(id); it != placed_.end()) return it->second;
    if (const StoredSession* s = find_(id)) return s->context_id;
    return std::nullopt;
  }

  OwnerCheck check_;
  const StoredSessionLookup& find_;
  // The project of each session an earlier mutation of the batch placed or removed (none: removed).
  std::unordered_map<std::string, std::optional<std::string>> placed_;
  // The projects the batch brings a session into.
  std::unordered_set<std::string> entered_;
};

}  // namespace

Status check_mutation_owners(const SessionsServices& services, const records::SessionsState& state,
                             const StoredSessionLookup& find, const std::vector<SessionsMutation>& mutations) {
  BatchOwners batch(services, find);
  for (const auto& m : mutations) TRY(batch.apply(m));
  return batch.finish(state.sessions);
}

Status check_first_state_owners(const SessionsServices& services, const records::SessionsState& state,
                                const std::vector<SessionsMutation>& mutations) {
  const StoredSessionLookup nothing_stored = [](std::string_view) -> const StoredSession* { return nullptr; };
  BatchOwners batch(services, nothing_stored);
  for (const auto& s : state.sessions) TRY(batch.create(s));
  for (const auto& m : mutations) TRY(batch.apply(m));
  return batch.finish({});
}

}  // namespace tolvek::store
