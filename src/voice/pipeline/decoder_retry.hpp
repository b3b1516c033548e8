#pragma once
// How the decoder thread answers a failed transcription of one segment: end quietly (Listen is
// finishing or stopped), wait and try again, or give up with the code. Codes of passing trouble
// (rate limits, the network, the platform, the lease) are retried until 120 s after the segment's
// first failure, waiting 0.5 s longer each time up to 5 s; the provider's own failures are retried
// twice; any other code ends the decoder.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvek::voice {

struct DecoderRetryPolicy {
  std::chrono::milliseconds step{500};
  std::chrono::milliseconds budget{120'000};
};

// Kept per segment, fresh for each.
struct SegmentRetryState {
  std::uint64_t failures = 0;
  std::uint64_t provider_retries = 0;
  std::optional<std::chrono::steady_clock::time_point> first_failure;
};

struct EndQuietly {};
struct GiveUp {
  std::string code;
};
struct RetryAfter {
  std::chrono::steady_clock::duration delay;
};
using FailureAnswer = std::variant<EndQuietly, GiveUp, RetryAfter>;

// The answer to a failed attempt with `code` at `now`; counts the failure in `state`.
FailureAnswer answer_transcription_failure(SegmentRetryState& state, std::string_view code,
                                           std::chrono::steady_clock::time_point now,
                                           const DecoderRetryPolicy& policy = {});

}  // namespace tolvek::voice
