// The fake platform's cloud actions as a platform that runs on its own keeps them: who started each,
// a hook on every change of a settled snapshot, and actions brought back from an earlier run and
// forgotten again.

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

namespace bj = boost::json;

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
  std::lock_guard lock(mutex_);
  if (actions_.contains(id)) return false;
  actions_[id] = std::move(snapshot);
  action_owners_[id] = owner;
  return true;
}

void FakePlatform::forget_action(const std::string& id) {
  std::lock_guard lock(mutex_);
  // Its routes answer it as an action that was never started.
  action_owners_.erase(id);
  actions_.erase(id);
  scheduled_settles_.erase(id);
}

}  // namespace tolvek::test
