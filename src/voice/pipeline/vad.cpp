/*
 * Samples are buffered until a whole hop is there, then analysed together with the audio just
 * before it, and the hop's probabilities go one by one through a state machine kept in
 * SpeechDetector. Positions are counted in windows since the last reset and become sample indexes
 * only when an event is made. The window length is measured on silence when a detector is built,
 * and the buffer sizes and limits all derive from it. Calls on one detector must follow the order
 * of the stream, since context, phase and window index carry over from one to the next.
 */
#include "voice/pipeline/vad.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kProbeSamples = 32'768;
constexpr float kSpeechThreshold = 0.5f;
constexpr float kQuietThreshold = 0.35f;

// Windows in `samples` samples: at least 1.
std::uint64_t windows_in(std::uint64_t samples, std::uint64_t window) {
  return window <= samples ? std::max<std::uint64_t>(1, samples / window) : 1;
}

// Sample counts become whole windows, rounded down: a 512-sample window gives min_speech 7,
// long_quiet_min 15, short_quiet 5, long_speech 37, split_quiet 3 and max_speech 687.
SpeechThresholds thresholds_for(std::uint64_t window) {
  const std::uint64_t long_quiet = window <= 7680 ? 7680 / window : 0;
  return {.min_speech = windows_in(4000, window),
          .long_quiet_min = std::max<std::uint64_t>(1, long_quiet),
          .short_quiet = windows_in(2880, window),
          .long_speech = windows_in(19200, window),
          .split_quiet = windows_in(1568, window),
          .max_speech = windows_in(352000, window)};
}

// Speech that never reached min_speech had no start event, so it ends without an event too and
// listeners see only pairs.
void end_speech(SpeechDetector& d, std::uint64_t end_window, std::vector<SpeechEvent>& events) {
  if (d.started) {
    events.push_back({SpeechEvent::Kind::end, d.speech_start * d.window, end_window * d.window});
  }
  d.phase = SpeechPhase::idle;
}

void classify(SpeechDetector& d, float p, std::vector<SpeechEvent>& events) {
  const std::uint64_t w = d.window_index++;
  const SpeechThresholds& t = d.limits;
  if (d.phase == SpeechPhase::idle) {
    if (p >= kSpeechThreshold) {
      d.phase = SpeechPhase::speech;
      d.speech_start = w;
      d.split_at.reset();
      d.started = false;
    }
    return;
  }
  // Between the two thresholds the phase stays as it is: such a window neither opens a pause nor
  // breaks one, and a pause can end speech only on a window below the lower threshold.
  if (p < kQuietThreshold) {
    const std::uint64_t s = d.phase == SpeechPhase::quiet ? d.quiet_start : w;
    const std::uint64_t run = w - s;
    // Each later pause that is long enough replaces the earlier one, so a forced cut falls at the
    // start of the latest.
    if (run >= t.split_quiet) d.split_at = s;
    // With 512-sample windows, a pause that begins 40 windows into speech ends it once run is 5,
    // while one that begins after 20 windows needs 15.
    const bool ends = run >= t.short_quiet
                          ? (run >= t.long_quiet_min || s - d.speech_start >= t.long_speech)
                          : run >= t.long_quiet_min;
    if (ends) {
      end_speech(d, s, events);
      return;
    }
    d.phase = SpeechPhase::quiet;
    d.quiet_start = s;
  } else {
    if (p >= kSpeechThreshold) d.phase = SpeechPhase::speech;
    // The length counts from speech_start, pauses included; the event carries that first position
    // although it is sent later.
    if (d.phase == SpeechPhase::speech && !d.started && w - d.speech_start >= t.min_speech) {
      events.push_back({SpeechEvent::Kind::start, d.speech_start * d.window, 0});
      d.started = true;
    }
  }
  if (w - d.speech_start >= t.max_speech) {
    const std::uint64_t cut = d.split_at.value_or(w);
    if (d.started) {
      events.push_back({SpeechEvent::Kind::end, d.speech_start * d.window, cut * d.window});
      events.push_back({SpeechEvent::Kind::start, cut * d.window, 0});
    }
    // The next stretch begins where the last one ended, and started keeps its value, so a stretch
    // already announced need not reach min_speech again.
    d.phase = SpeechPhase::speech;
    d.speech_start = cut;
    d.split_at.reset();
  }
}

}  // namespace

Result<SpeechDetector> speech_detector_on(std::unique_ptr<VoiceActivityModel> model) {
  const std::vector<float> silence(kProbeSamples, 0.0f);
  auto probe = model->probabilities(silence);
  if (!probe) return fail("Could not initialize voice activity detection: " + probe.error());
  const std::uint64_t n = probe->size();
  // The window must be a whole number of samples, or positions would drift from the audio; zero
  // would also divide by zero.
  if (n == 0 || n > kProbeSamples || kProbeSamples % n != 0) {
    return fail("The voice activity model reported an unusable analysis window");
  }
  SpeechDetector d;
  d.model = std::move(model);
  d.window = kProbeSamples / n;
  d.context_windows = d.window <= 24'576 ? std::max<std::uint64_t>(1, 24'576 / d.window) : 1;
  d.hop_windows = d.window <= 4'096 ? std::max<std::uint64_t>(1, 4'096 / d.window) : 1;
  d.limits = thresholds_for(d.window);
  d.context.assign(d.context_windows * d.window, 0.0f);
  d.incoming.reserve(2 * d.hop_windows * d.window);
  d.analysis.reserve((d.context_windows + d.hop_windows) * d.window);
  return d;
}

Result<SpeechDetector> load_speech_detector(std::string_view path, int threads) {
  if (!base::is_valid_utf8(path)) return fail("The voice activity model path is not valid UTF-8");
  auto model = open_whisper_vad_model(path, std::max(threads, 1));
  if (!model) return fail("Could not load the voice activity model: " + model.error());
  return speech_detector_on(std::move(*model));
}

Result<std::vector<SpeechEvent>> detect_speech_windows(SpeechDetector& d, std::span<const float> samples) {
  d.incoming.insert(d.incoming.end(), samples.begin(), samples.end());
  std::vector<SpeechEvent> events;
  const std::size_t hop = d.hop_windows * d.window;
  while (d.incoming.size() >= hop) {
    d.analysis.assign(d.context.begin(), d.context.end());
    d.analysis.insert(d.analysis.end(), d.incoming.begin(), d.incoming.begin() + static_cast<std::ptrdiff_t>(hop));
    d.incoming.erase(d.incoming.begin(), d.incoming.begin() + static_cast<std::ptrdiff_t>(hop));
    auto probabilities = d.model->probabilities(d.analysis);
    if (!probabilities) return fail("Voice activity detection failed: " + probabilities.error());
    if (probabilities->size() < d.context_windows + d.hop_windows) {
      return fail("The voice activity model returned fewer probabilities than expected");
    }
    // The leading probabilities belong to context windows, which earlier hops have classified
    // already or which are the initial silence.
    for (std::uint64_t i = d.context_windows; i < d.context_windows + d.hop_windows; ++i) {
      classify(d, (*probabilities)[i], events);
    }
    std::copy(d.analysis.end() - static_cast<std::ptrdiff_t>(d.context.size()), d.analysis.end(), d.context.begin());
  }
  return events;
}

// The fields left alone are written again before they are read, because leaving idle sets
// speech_start, split_at and started, and a new pause sets quiet_start.
void reset_speech_detector(SpeechDetector& d) {
  std::fill(d.context.begin(), d.context.end(), 0.0f);
  d.incoming.clear();
  d.phase = SpeechPhase::idle;
  d.window_index = 0;
}

}  // namespace tolvek::voice
