/*
 * Holds the steps around the Listen coordinator's task: collecting the turns that await
 * classification, decoding the platform's decision, recording it and starting the task. The turn
 * queue's handled mark decides where a window begins, and the window's marks are what a decision
 * record reports as its range. The task is tied to its handle by a stop channel created at the
 * start.
 */
#include "voice/coordinator/listen_coordinator.hpp"

#include <algorithm>

#include "base/error_codes.hpp"
#include "base/utf8.hpp"
#include "records/detection_decision.hpp"

namespace tolvek::voice {
namespace {

using base::kInvalidAiResult;

// Counts characters, not bytes, to match the capacity limit: an "é" takes two bytes but counts
// once.
std::size_t char_count(std::string_view text) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size()) {
    (void)base::next_scalar_lossy(text, pos);
    ++count;
  }
  return count;
}

// Rounds down: 1,999,999 ns is 1 ms.
std::uint64_t whole_ms(std::uint64_t ns) { return ns / 1'000'000; }

}  // namespace

std::optional<DetectionWindow> detection_window(const TurnQueue& queue) {
  std::optional<DetectionWindow> window;
  std::uint64_t first_start_ms = 0;
  for (const QueuedTurn& turn : queue.turns) {
    // The mark is the first ordinal not yet handled, so a turn equal to it belongs to the window.
    if (turn.ordinal < queue.handled_mark || turn.microphone) continue;
    if (!window) {
      window.emplace();
      window->first_turn_at = turn.received_at;
      window->after_seq = queue.handled_mark;
      first_start_ms = turn.start_ms;
    } else {
      window->text.push_back(' ');
    }
    window->text.append(turn.text);
    window->last_turn_at = turn.received_at;
  }
  if (!window) return std::nullopt;
  // A window implies at least one turn, so back() has an element. This may be a microphone turn:
  // it then sets the window's end and span although its text is left out.
  const QueuedTurn& newest = queue.turns.back();
  window->newest_seq = newest.ordinal;
  // Guards the unsigned subtraction. A first start at 10,000 ms and a newest end at 55,000 ms give
  // 45,000, which is at capacity.
  const std::uint64_t span = newest.end_ms > first_start_ms ? newest.end_ms - first_start_ms : 0;
  window->at_capacity = span >= kWindowCapacityMs || char_count(window->text) >= kWindowCapacityChars;
  return window;
}

std::string_view defer_reason_name(DeferReason reason) {
  return reason == DeferReason::capacity ? "capacity" : "quiet";
}

Result<DetectionDecision> decode_detection_result(std::string_view result) {
  auto turn = records::model_voice_turn_parse(result);
  if (!turn) return fail(std::string(kInvalidAiResult));
  DetectionDecision decoded;
  if (turn->decision == "answer") {
    // Keeps the promise that answer_now carries at least one question.
    if (turn->questions.empty()) return fail(std::string(kInvalidAiResult));
    decoded.decision = records::VoiceTurnDecision::answer_now;
    decoded.questions = std::move(turn->questions);
  } else if (turn->decision == "defer") {
    // Questions listed beside "defer" or "none" are dropped.
    decoded.decision = records::VoiceTurnDecision::decide_later;
  } else if (turn->decision == "none") {
    decoded.decision = records::VoiceTurnDecision::nothing_to_answer;
  } else {
    return fail(std::string(kInvalidAiResult));
  }
  return decoded;
}

void log_detection_decision(const CoordinatorHost& host, const DetectionDecisionContext& context,
                            std::string_view decision, std::uint64_t question_count,
                            std::optional<std::string> error_code, std::int64_t now_unix_ms) {
  if (!host.record_performance) return;
  records::DetectionDecisionRecord record;
  record.timestamp_unix_ms = now_unix_ms;
  record.session_id = context.session_id;
  record.action_id = context.action_id;
  record.decision = std::string(decision);
  record.question_count = question_count;
  record.after_seq = context.after_seq;
  // The context holds the last ordinal covered, the record the one after it. Ordinals 5 to 8 are
  // written as after 5, through 9.
  record.through_seq = context.through_seq + 1;
  record.at_capacity = context.at_capacity;
  if (context.final_call) record.final_call = std::string(defer_reason_name(*context.final_call));
  // A negative wait becomes 0 first, since the unsigned cast would turn it into a huge number.
  if (context.deferred_for)
    record.deferred_for_ms = whole_ms(static_cast<std::uint64_t>(std::max<std::int64_t>(context.deferred_for->count(), 0)));
  const std::uint64_t now = host.clock ? host.clock->now_ns() : 0;
  // Without a clock `now` is 0, and the comparison yields 0 instead of a wrapped difference.
  record.request_ms = whole_ms(now > context.request_started ? now - context.request_started : 0);
  record.error_code = std::move(error_code);
  host.record_performance(records::detection_decision_object(record));
}

std::unique_ptr<ListenCoordinator> start_listen_coordinator(runtime::Executor workers,
                                                            std::shared_ptr<CoordinatorHost> host,
                                                            std::shared_ptr<CoordinatorState> state,
                                                            std::shared_ptr<runtime::Notify> turn_signal,
                                                            runtime::WatchReceiver<bool> finish) {
  // The task gets the receiver and the returned handle the sender. The caller must keep the
  // handle, because a closed channel ends the task just as a true value does.
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  auto task = runtime::spawn_on(std::move(workers), run_question_detection(std::move(host), std::move(state),
                                                             std::move(turn_signal), std::move(stop_rx),
                                                             std::move(finish)));
  return std::make_unique<ListenCoordinator>(std::move(stop_tx), std::move(task));
}

}  // namespace tolvek::voice
