/*
 * Admits, signals and forgets running actions through one locked map keyed by action id.
 * Registering checks the limits and inserts under a single hold of the lock, so two starts at the
 * same moment cannot both take the last place. The caller gets the receiving end of a watch whose
 * sender stays in the map. Cancelling sends true and leaves the entry there, so a cancelled action
 * still counts against its owner until its registration is destroyed.
 */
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
  // Multiplying after each XOR makes the order of the bytes count. The unsigned product wraps on
  // overflow, which is well defined.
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
  // Reached only by a value outside the named kinds; it counts as general.
  return false;
}

CloudActionRegistration::~CloudActionRegistration() {
  // A moved-from registration has a null store, so handing the object on does not erase the entry
  // of an action that still runs.
  if (store_) release_cloud_action_registration(*store_, id_);
}

Result<CloudActionRegistration> register_cloud_action(const std::shared_ptr<CloudActionStore>& store,
                                                      const base::Uuid& id, const base::Uuid& owner,
                                                      records::ActionKind kind) {
  auto registered = store->entries.with_locked([&](auto& entries) -> Result<CancelReceiver> {
    if (entries.contains(id)) return fail(std::string(kActionAlreadyRunning));
    const bool voice = is_voice_queue_kind(kind);
    const auto same = std::count_if(entries.begin(), entries.end(), [&](const auto& item) {
      return item.second.owner == owner && item.second.voice_group == voice;
    });
    // With two general actions running, an owner's third general one is refused while a voice one
    // still gets in.
    if (same >= 2) return fail(std::string(kActionQueueFull));
    auto [sender, receiver] = runtime::make_watch(false);
    entries.emplace(id, CloudActionEntry{std::move(sender), owner, voice});
    return std::move(receiver);
  });
  // The outer result tells whether the locked step ran at all; the inner one, unwrapped next,
  // carries the refusals made inside it.
  if (!registered) return fail(std::string(kActionStateUnavailable));
  CancelReceiver receiver = TRY(std::move(*registered));
  return CloudActionRegistration(store, std::move(receiver), id);
}

Result<bool> cancel_cloud_action_entry(CloudActionStore& store, const base::Uuid& id, const base::Uuid& owner) {
  auto cancelled = store.entries.with_locked([&](auto& entries) -> Result<bool> {
    auto found = entries.find(id);
    if (found == entries.end()) return false;
    if (found->second.owner != owner) return fail(std::string(kAccountChanged));
    found->second.cancel_sender.send(true);
    return true;
  });
  if (!cancelled) return fail(std::string(kActionStateUnavailable));
  return std::move(*cancelled);
}

Status cancel_all_cloud_actions(CloudActionStore& store) {
  // Reaches the entries present now; an action registered afterwards starts with its signal at
  // false.
  auto cancelled = store.entries.with_locked([](auto& entries) {
    for (auto& [id, entry] : entries) entry.cancel_sender.send(true);
  });
  if (!cancelled) return fail(std::string(kActionStateUnavailable));
  return {};
}

void release_cloud_action_registration(CloudActionStore& store, const base::Uuid& id) noexcept {
  (void)store.entries.with_locked([&id](auto& entries) { entries.erase(id); });
}

}  // namespace tolvek::cloud_actions
