/*
 * Accepts diagnostics snapshots posted to the API and keeps the latest one of each session in
 * memory, grouped by account. A post passes the size, JSON, id and owner checks before the shared
 * maps are locked and changed; lookups take the same mutex. The route's handler holds a bare
 * pointer to this object, so the server must stop before the object goes.
 */
#include "local_platform/session_telemetry.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>

#include "base/uuid.hpp"
#include "local_platform/error_codes.hpp"
#include "local_platform/json_answers.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;

}  // namespace

SessionTelemetry::SessionTelemetry(OwnerOf owner_of) : owner_of_(std::move(owner_of)) {}

void SessionTelemetry::serve(test::FakePlatform& platform) {
  platform.set_api_handler("POST", "session-telemetry",
                           [this](const test::RecordedRequest& r, const test::FakePlatform::Account& a) {
                             return accept(r, a);
                           });
}

std::optional<bj::object> SessionTelemetry::snapshot(const std::string& account_id, const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto account = by_account_.find(account_id);
  if (account == by_account_.end()) return std::nullopt;
  auto found = account->second.by_session.find(session_id);
  if (found == account->second.by_session.end()) return std::nullopt;
  return found->second;
}

test::ScriptedAnswer SessionTelemetry::accept(const test::RecordedRequest& request,
                                              const test::FakePlatform::Account& account) {
  if (request.body.size() > kSnapshotCap) return refused(413, kInvalidTelemetry);
  boost::system::error_code ec;
  bj::value value = bj::parse(request.body, ec);
  const bj::object* snapshot = ec ? nullptr : value.if_object();
  const bj::value* id = snapshot ? snapshot->if_contains("id") : nullptr;
  if (!id || !id->is_string()) return refused(400, kInvalidTelemetry);
  auto uuid = base::parse_uuid_hyphenated(id->as_string());
  // The id must equal its own reprinted form, so one UUID cannot be kept under two spellings.
  if (!uuid || base::to_string(*uuid) != std::string_view(id->as_string())) return refused(400, kInvalidTelemetry);
  const std::string session_id(id->as_string());
  // A snapshot of a session that never reached the backend (its opening failed) is taken too.
  if (auto owner = owner_of_(session_id); owner && *owner != account.id) return refused(404, kListenSessionNotFound);

  // Taken after the owner lookup, so that callback never runs with this mutex held.
  std::lock_guard lock(mutex_);
  Kept& kept = by_account_[account.id];
  // Only a new id joins the order; a repeat replaces the snapshot but keeps its place. After A, B,
  // A the order is A, B, and A is dropped first.
  if (kept.by_session.insert_or_assign(session_id, *snapshot).second) kept.order.push_back(session_id);
  while (kept.order.size() > kSnapshotsKept) {
    kept.by_session.erase(kept.order.front());
    kept.order.pop_front();
  }
  return test::text_answer(200, "application/json", R"({"accepted":true})");
}

}  // namespace tolvek::local_platform
