#pragma once
// The runtime's own texts for the ways a task, a reply or a channel end other than normally.

#include <string_view>

namespace tolvek::runtime {

// A task was cancelled before it finished.
inline constexpr std::string_view kTaskCancelled = "task was cancelled";
// A task ended abnormally; the exception's text follows.
inline constexpr std::string_view kTaskFailedPrefix = "task failed: ";
// A one-shot reply was dropped by its holder without an answer.
inline constexpr std::string_view kReplyDropped = "the reply was dropped without an answer";
// A one-shot sender was dropped without sending.
inline constexpr std::string_view kSenderDropped = "the sender was dropped without sending";
// A poisonable lock whose earlier holder ended abnormally.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace tolvek::runtime
