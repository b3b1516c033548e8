// The fake platform's cloud actions as a platform that runs on its own keeps them: who started each,
// a hook on every change of a settled snapshot, actions brought back from an earlier run and
// forgotten again, and the platform's answer for an action it does not know on every action route.
#include <boost/json/serialize.hpp>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {
namespace {

namespace bj = boost::json;

ScriptedAnswer platform_error(std::uint16_t status, const char* code) {
  return text_answer(status, "application/json", bj::serialize(bj::object{{"error", bj::object{{"code", code}}}}));
}

}  // namespace

std::optional<std::string> FakePlatform::action_owner(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = action_owners_.find(id);
  if (found == action_owners_.end()) return std::nullopt;
  return found->second;
}

void FakePlatform::set_action_changed(ActionChanged changed) {
  std::lock_guard lock(mutex_);
  action_changed_ = std::move(changed);
}

void FakePlatform::action_changed(const std::string& id) {
  ActionChanged changed;
  {
    std::lock_guard lock(mutex_);
    changed = action_changed_;
  }
  if (changed) changed(id);
}

bool FakePlatform::restore_action(const std::string& id, const std::string& owner, bj::object snapshot) {
  {
    std::lock_guard lock(mutex_);
    if (actions_.contains(id)) return false;
    actions_[id] = std::move(snapshot);
    action_owners_[id] = owner;
  }
  route_action(id);
  return true;
}

void FakePlatform::forget_action(const std::string& id) {
  std::lock_guard lock(mutex_);
  // The routes stay, and refuse it as they refuse an action of no account.
  action_owners_.erase(id);
  actions_.erase(id);
  scheduled_settles_.erase(id);
}

void FakePlatform::answer_unknown_actions() {
  const std::string prefix = std::string(kApiPrefix) + "ai/actions/";
  auto unknown = [this, prefix](const RecordedRequest& q) {
    const std::string path = q.target.substr(0, q.target.find('?'));
    const std::string rest = path.substr(prefix.size());
    const std::string id = rest.substr(0, rest.find('/'));
    std::lock_guard lock(mutex_);
    if (auto refused = refuse_locked(q)) return *refused;
    auto owner = action_owners_.find(id);
    const bool known = owner != action_owners_.end() && owner->second == bearer_locked(q)->user_id;
    return known ? platform_error(404, "NOT_FOUND") : platform_error(404, "ACTION_NOT_FOUND");
  };
  for (const char* method : {"GET", "POST", "DELETE", "PUT", "PATCH"}) server_.set_prefix_handler(method, prefix, unknown);
}

}  // namespace tolvek::test
