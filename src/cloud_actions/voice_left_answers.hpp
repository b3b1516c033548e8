#pragma once
// Listen answers that a stop or a quit left running on the platform, followed here until the platform
// settles them, so that the page files them while the program runs instead of at its next collection.
// A followed answer is polled once a second, without the platform request lock (a sign-out cancels
// the follows first). Its settling is announced with "voice-answer-settled" {owner, id, sessionId, status}:
// a completed one keeps its marker and the page collects cloud_voice_pending upon it; one that settled
// otherwise loses its marker. A sign-out cancels them on the platform, together with the voice runs still under way,
// before it lets the account go.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "base/uuid.hpp"
#include "cloud_actions/registry.hpp"
#include "records/cloud_action.hpp"
#include "runtime/watch.hpp"

namespace tolvek::desktop {
class App;
}

namespace tolvek::cloud_actions {

inline constexpr std::string_view kVoiceAnswerSettledEvent = "voice-answer-settled";

class LeftVoiceAnswers {
 public:
  LeftVoiceAnswers();
  LeftVoiceAnswers(const LeftVoiceAnswers&) = delete;
  LeftVoiceAnswers& operator=(const LeftVoiceAnswers&) = delete;

  std::mutex mutex;
  // The cancel signal of each followed answer.
  std::unordered_map<base::Uuid, runtime::WatchSender<bool>, UuidHash> followed;
  // Voice runs under way, driven or followed; a sign-out waits for it to fall to zero. Changed under
  // `mutex`.
  runtime::WatchSender<std::size_t> runs;
};

// Counts one voice run for as long as it lives; moved along when a driven run becomes a followed one.
class VoiceRunCount {
 public:
  explicit VoiceRunCount(std::shared_ptr<LeftVoiceAnswers> left);
  VoiceRunCount(VoiceRunCount&& other) noexcept = default;
  VoiceRunCount& operator=(VoiceRunCount&&) = delete;
  VoiceRunCount(const VoiceRunCount&) = delete;
  ~VoiceRunCount();

 private:
  std::shared_ptr<LeftVoiceAnswers> left_;
};

// Follows the action in the background unless it is followed or driven here already. `cancelled`:
// a cancel was asked for before the follow began; the platform is asked to cancel it at once.
void follow_left_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                              std::optional<base::Uuid> session, bool cancelled, VoiceRunCount count);
// The same for an answer found running by a collection, which holds no count of its own.
void follow_left_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                              std::optional<base::Uuid> session);

// Tells the page that the answer settled on the platform ("voice-answer-settled").
void announce_settled_voice_answer(desktop::App& app, const base::Uuid& owner, const base::Uuid& id,
                                   const std::optional<base::Uuid>& session, records::ActionStatus status);

// Raises the cancel of every followed answer and waits, at most `limit`, until no voice run is
// under way any more (the driven ones are cancelled through the registry's signals).
boost::asio::awaitable<void> cancel_left_voice_answers(desktop::App& app, std::chrono::milliseconds limit);

}  // namespace tolvek::cloud_actions
