#pragma once
// Voice-activity detection: the Silero model, through whisper.cpp, gives one speech probability per
// analysis window of the 16 kHz stream; a state machine with two thresholds turns them into speech
// start and end events. Speech ends after a pause (shorter after long speech), must last a minimum
// length to count, and is cut at about 22 s, preferably at an earlier short pause.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kVadModelResource = "audio/ggml-silero-v5.1.2.bin";
inline constexpr std::uint64_t kVadModelSize = 885'098;
inline constexpr std::string_view kVadModelSha256 = "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf";

// What gives the probabilities: whisper.cpp's voice-activity context, or a script in tests.
class VoiceActivityModel {
 public:
  virtual ~VoiceActivityModel() = default;
  // One probability per window of `samples`, valid until the next call; the error is the library's.
  virtual Result<std::span<const float>> probabilities(std::span<const float> samples) = 0;
};

// Opens the model file with whisper.cpp once its size and SHA-256 are those of the expected model
// (the library's loader accepts some damaged files and hangs on others).
Result<std::unique_ptr<VoiceActivityModel>> open_whisper_vad_model(std::string_view path, int threads);

enum class SpeechPhase : std::uint8_t { idle, speech, quiet };

struct SpeechEvent {
  enum class Kind : std::uint8_t { start, end } kind;
  std::uint64_t start = 0;  // sample index: where speech starts (both kinds)
  std::uint64_t end = 0;    // sample index: where it ended (End only)
  bool operator==(const SpeechEvent&) const = default;
};

struct SpeechThresholds {
  std::uint64_t min_speech, long_quiet_min, short_quiet, long_speech, split_quiet, max_speech;
};

struct SpeechDetector {
  std::unique_ptr<VoiceActivityModel> model;
  std::uint64_t window = 0;           // samples per probability
  std::uint64_t context_windows = 0;  // windows of earlier audio analysed with each hop
  std::uint64_t hop_windows = 0;      // windows classified per model call
  SpeechThresholds limits{};
  std::vector<float> context;
  std::vector<float> incoming;
  std::vector<float> analysis;
  std::uint64_t window_index = 0;
  SpeechPhase phase = SpeechPhase::idle;
  std::uint64_t quiet_start = 0;
  std::optional<std::uint64_t> split_at;
  std::uint64_t speech_start = 0;
  bool started = false;
};

// The detector on the model file at `path` (UTF-8), run on `threads` threads (at least 1).
Result<SpeechDetector> load_speech_detector(std::string_view path, int threads);

// The detector on any model: probes it to learn its window.
Result<SpeechDetector> speech_detector_on(std::unique_ptr<VoiceActivityModel> model);

// Feeds 16 kHz samples; returns the events of the hops completed (none while less than a hop waits).
Result<std::vector<SpeechEvent>> detect_speech_windows(SpeechDetector& detector, std::span<const float> samples);

// A fresh stretch of audio: no context, no history, positions from 0. Keeps the model.
void reset_speech_detector(SpeechDetector& detector);

}  // namespace tolvek::voice
