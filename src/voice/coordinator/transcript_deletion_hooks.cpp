/*
 * Connects the sessions store to transcript deletion. Each call from the store has its audio
 * references turned into selectors and is passed on with a way to take Listen's hold.
 */
#include "voice/coordinator/transcript_deletion_hooks.hpp"

#include <variant>

#include "base/installed_slot.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::voice {
namespace {

base::InstalledSlot<TryHoldListen> installed_hold;

}  // namespace

std::vector<TranscriptSelector> transcript_selectors(const std::vector<store::AudioSessionRef>& refs) {
  std::vector<TranscriptSelector> selectors;
  selectors.reserve(refs.size());
  for (const auto& ref : refs) {
    TranscriptSelector selector;
    selector.project_id = ref.context_id;
    selector.started_at = ref.started_at;
    selector.duration_ms = ref.duration_ms;
    // Without ids the list stays empty, which makes the deletion match by start time and duration
    // instead.
    if (ref.recording_ids) {
      std::visit(
          [&selector](const auto& ids) {
            // The value is either one id or a list of them; a single id becomes a list of one.
            if constexpr (std::is_same_v<std::decay_t<decltype(ids)>, base::Uuid>)
              selector.recording_ids.push_back(ids);
            else
              selector.recording_ids = ids;
          },
          ref.recording_ids->value);
    }
    selectors.push_back(std::move(selector));
  }
  return selectors;
}

void install_listen_hold(TryHoldListen hold) { installed_hold.install(std::move(hold)); }

Result<ListenHold> hold_listen_now() {
  const TryHoldListen hold = installed_hold.get();
  // Calling an empty std::function would throw. The empty hold names no running session, so no
  // transcript is refused on that ground.
  if (!hold) return ListenHold{};
  return hold();
}

void install_transcript_deletion_hooks() {
  store::install_transcript_deletion([](const std::filesystem::path& data_dir,
                                        const std::vector<store::AudioSessionRef>& refs,
                                        const std::optional<std::string>& owner, bool remove) {
    // The hold is passed as a call, so the locks are taken inside the deletion and not at all when
    // there are no selectors.
    return delete_session_transcript(data_dir, transcript_selectors(refs), owner, remove,
                                     [] { return hold_listen_now(); });
  });
}

}  // namespace tolvek::voice
