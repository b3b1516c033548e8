#include "cloud_actions/registry.hpp"

#include <algorithm>

#include "cloud_actions/error_codes.hpp"

#include "runtime/timer.hpp"

namespace tolvek::cloud_actions {

StreamTiming system_stream_timing() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<void> { co_await runtime::sleep_for(d); }};
}

std::size_t UuidHash::operator()(const base::Uuid& id) const noexcept {
  std::size_t h = 1469598103934665603ULL;
  for (auto byte : id.bytes) h = (h ^ static_cast<std::size_t>(byte)) * 1099511628211ULL;
  return h;
}

bool is_voice_queue_kind(records::ActionKind kind) {
  switch (kind) {
    case records::ActionKind::live_answer:
    case records::ActionKind::question_detection:
    case records::ActionKind::context_compression:
      return true;
    case records::ActionKind::text:
    case records::ActionKind::screen:
    case records::ActionKind::document:
    case records::ActionKind::summary:
      return false;
  }
  return false;
}

CloudActionRegistration::~CloudActionRegistration() {
  if (store_) release_cloud_action_registration(*store_, id_);
}

Result<CloudActionRegistration> register_cloud_action(const std::shared_ptr<CloudActionStore>& store,
                                                      const base::Uuid& id, const base::Uuid& owner,
                                                      records::ActionKind kind) {
  auto guard = store->lock.lock();
  if (!guard) return fail(std::string(kActionStateUnavailable));
  if (store->entries.contains(id)) return fail(std::string(kActionAlreadyRunning));
  const bool voice = is_voice_queue_kind(kind);
  const auto same = std::count_if(store->entries.begin(), store->entries.end(), [&](const auto& item) {
    return item.second.owner == owner && item.second.voice_group == voice;
  });
  if (same >= 2) return fail(std::string(kActionQueueFull));
  auto [sender, receiver] = runtime::make_watch(false);
  store->entries.emplace(id, CloudActionEntry{std::move(sender), owner, voice});
  return CloudActionRegistration(store, std::move(receiver), id);
}

Result<bool> cancel_cloud_action_entry(CloudActionStore& store, const base::Uuid& id, const base::Uuid& owner) {
  auto guard = store.lock.lock();
  if (!guard) return fail(std::string(kActionStateUnavailable));
  auto found = store.entries.find(id);
  if (found == store.entries.end()) return false;
  if (found->second.owner != owner) return fail(std::string(kAccountChanged));
  found->second.cancel_sender.send(true);
  return true;
}

Status cancel_all_cloud_actions(CloudActionStore& store) {
  auto guard = store.lock.lock();
  if (!guard) return fail(std::string(kActionStateUnavailable));
  for (auto& [id, entry] : store.entries) entry.cancel_sender.send(true);
  return {};
}

void release_cloud_action_registration(CloudActionStore& store, const base::Uuid& id) noexcept {
  auto guard = store.lock.lock();
  if (!guard) return;
  store.entries.erase(id);
}

}  // namespace tolvek::cloud_actions
