#pragma once
// The actions running in this process: at most one run per action id, at most two running actions
// per owner and queue group (voice steps apart from the rest), and a cancel signal per action that a
// cancel request or a sign-out raises. The lock is held for one map operation only, never across a
// wait; a holder that failed inside it leaves the registry refusing everything.

#include <functional>
#include <memory>
#include <unordered_map>

#include "base/result.hpp"
#include "base/uuid.hpp"
#include "cloud_actions/timing.hpp"
#include "records/cloud_action.hpp"
#include "runtime/guarded.hpp"
#include "runtime/watch.hpp"

namespace tolvek::cloud_actions {

using CancelReceiver = runtime::WatchReceiver<bool>;

struct CloudActionEntry {
  runtime::WatchSender<bool> cancel_sender;
  base::Uuid owner;
  bool voice_group = false;
};

struct UuidHash {
  std::size_t operator()(const base::Uuid& id) const noexcept;
};

class CloudActionStore {
 public:
  CloudActionStore() = default;
  CloudActionStore(const CloudActionStore&) = delete;
  CloudActionStore& operator=(const CloudActionStore&) = delete;

  runtime::Locked<std::unordered_map<base::Uuid, CloudActionEntry, UuidHash>> entries;
  // The clock and the sleeps of the busy retry; tests put fake ones in place before the first start.
  StreamTiming timing = system_stream_timing();
};

// Releases its entry when it goes away, on every path its holder ends by.
class CloudActionRegistration {
 public:
  CloudActionRegistration(std::shared_ptr<CloudActionStore> store, CancelReceiver cancel, base::Uuid id)
      : store_(std::move(store)), cancel_(std::move(cancel)), id_(id) {}
  CloudActionRegistration(CloudActionRegistration&&) noexcept = default;
  CloudActionRegistration& operator=(CloudActionRegistration&&) = delete;
  CloudActionRegistration(const CloudActionRegistration&) = delete;
  ~CloudActionRegistration();

  CancelReceiver& cancel() { return cancel_; }
  const base::Uuid& id() const { return id_; }

 private:
  std::shared_ptr<CloudActionStore> store_;
  CancelReceiver cancel_;
  base::Uuid id_;
};

// True for the kinds that queue in the voice group (a live answer, a question detection, a context
// compression); the other kinds share the general group. Every kind is named, so a new one has to
// choose its group.
bool is_voice_queue_kind(records::ActionKind kind);

Result<CloudActionRegistration> register_cloud_action(const std::shared_ptr<CloudActionStore>& store,
                                                      const base::Uuid& id, const base::Uuid& owner,
                                                      records::ActionKind kind);
// True: the signal is raised; false: the action does not run here. "ACCOUNT_CHANGED" for another
// owner's action (nothing raised).
Result<bool> cancel_cloud_action_entry(CloudActionStore& store, const base::Uuid& id, const base::Uuid& owner);
// Raises every signal; removes nothing.
Status cancel_all_cloud_actions(CloudActionStore& store);
// Run by the registration's destructor; an unusable lock leaves the entry in place.
void release_cloud_action_registration(CloudActionStore& store, const base::Uuid& id) noexcept;

}  // namespace tolvek::cloud_actions
