// The fake platform's controls of cloud actions: the status new actions are stored with, a scripted
// answer of the start, and the replacement of a started action's snapshot.
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

void FakePlatform::set_action_status(const std::string& status) {
  std::lock_guard lock(mutex_);
  action_status_ = status;
}

void FakePlatform::set_action_stream(ActionStream stream) {
  std::lock_guard lock(mutex_);
  action_stream_ = std::move(stream);
}

bool FakePlatform::set_action_snapshot(const std::string& id, boost::json::object snapshot) {
  {
    std::lock_guard lock(mutex_);
    scheduled_settles_.erase(id);
    auto found = actions_.find(id);
    if (found == actions_.end()) return false;
    found->second = std::move(snapshot);
  }
  action_changed(id);
  return true;
}

std::string FakePlatform::sse_event(const std::string& name, const std::string& data) {
  return "event: " + name + "\ndata: " + data + "\n\n";
}

}  // namespace tolvek::test
