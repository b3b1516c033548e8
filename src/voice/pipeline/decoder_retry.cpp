/*
 * Maps the failure code of one transcription attempt to what the caller does next, and rewrites
 * codes according to the session's state. The answer depends on counters and a first-failure time
 * kept in the caller's SegmentRetryState, so the same state must be passed for every attempt at a
 * segment.
 */
#include "voice/pipeline/decoder_retry.hpp"

#include <algorithm>
#include <array>

#include "voice/pipeline/transcription_codes.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kLongestStepCount = 10;
constexpr std::uint64_t kProviderRetries = 2;

constexpr std::array<std::string_view, 5> kWaitGroup = {kRateLimited, kNetworkUnavailable, kPlatformUnavailable,
                                                        kListenLeaseRequired, kTranscriptionInProgress};
constexpr std::array<std::string_view, 4> kRetryTwiceGroup = {kProviderError, kProviderTimeout, kProviderRateLimited,
                                                              kServiceUnavailable};

bool in(const auto& group, std::string_view code) { return std::ranges::find(group, code) != group.end(); }

}  // namespace

FailureAnswer answer_transcription_failure(SegmentRetryState& state, std::string_view code,
                                           std::chrono::steady_clock::time_point now,
                                           const DecoderRetryPolicy& policy) {
  // Comes before the counting, so these codes leave the state untouched.
  if (code == kListenFinishing || code == kCloudTranscriptionStopped) return EndQuietly{};
  if (!state.first_failure) state.first_failure = now;
  const auto elapsed = now - *state.first_failure;
  ++state.failures;
  if (in(kWaitGroup, code)) {
    const auto remaining = policy.budget - elapsed;
    if (remaining <= std::chrono::steady_clock::duration::zero()) return GiveUp{std::string(code)};
    // With the default 500 ms step the third failure waits 1.5 s, the tenth and later ones 5 s.
    // Provider failures before it raise the count too.
    const auto delay = policy.step * static_cast<std::int64_t>(std::min(state.failures, kLongestStepCount));
    // With 118 s of the default budget gone, a 5 s delay is cut to 2 s, which leaves one last
    // attempt as the budget runs out.
    return RetryAfter{std::min<std::chrono::steady_clock::duration>(delay, remaining)};
  }
  // Provider codes wait one step, then two; the third such failure gives up.
  if (state.provider_retries >= kProviderRetries || !in(kRetryTwiceGroup, code)) return GiveUp{std::string(code)};
  ++state.provider_retries;
  return RetryAfter{policy.step * static_cast<std::int64_t>(state.provider_retries)};
}

NormalizedTranscriptionError normalize_transcription_error(std::string_view code, bool session_finishing,
                                                           bool timeout_counts_as_network) {
  // Must precede the test below, so that a renamed timeout takes the network branch.
  if (timeout_counts_as_network && code == kProviderTimeout) code = kNetworkUnavailable;
  if (code == kNetworkUnavailable || code == kListenLeaseRequired) {
    if (session_finishing) return {false, std::string(kListenFinishing)};
    return {true, std::string(code)};
  }
  return {false, std::string(code)};
}

}  // namespace tolvek::voice
