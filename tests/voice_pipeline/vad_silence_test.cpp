// The whisper.cpp model keeps its answer to silence: what it gives for an all-zero input must be
// exactly what a freshly opened model computes, whatever came before, and speech and near-silence
// must still be run through the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "speech_audio.hpp"
#include "voice/pipeline/vad.hpp"

namespace tolvek::voice {
namespace {

constexpr std::size_t kAnalysis = 28'672;  // the detector's context and hop at the model's 512-sample window

std::vector<float> answer_of(VoiceActivityModel& model, const std::vector<float>& samples) {
  auto got = model.probabilities(samples);
  EXPECT_TRUE(got.has_value()) << (got ? "" : got.error());
  return got ? std::vector<float>(got->begin(), got->end()) : std::vector<float>{};
}

std::vector<float> near_silence(std::size_t n) {
  // One step of 16-bit audio up and down: the hiss of an idle output, not silence.
  std::vector<float> out(n);
  std::uint32_t x = 12345;
  for (auto& s : out) {
    x = x * 1664525u + 1013904223u;
    s = (x >> 31) ? 1.0f / 32768.0f : -1.0f / 32768.0f;
  }
  return out;
}

TEST(WhisperVadSilence, KeptAnswersAreTheFreshModelsAndSpeechIsStillHeard) {
  auto kept = open_whisper_vad_model(TOLVEK_TEST_VAD_MODEL, 1);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  const std::vector<float> speech = test::spoken("What is the capital of France?", 16000);
  ASSERT_GE(speech.size(), kAnalysis / 2) << "espeak-ng or sox failed";

  const std::vector<float> silence(kAnalysis, 0.0f);
  std::vector<float> spoken_piece(kAnalysis, 0.0f);
  std::copy_n(speech.begin(), std::min(speech.size(), kAnalysis), spoken_piece.begin());
  std::vector<float> speech_after_silence(kAnalysis, 0.0f);
  std::copy_n(speech.begin(), kAnalysis / 2, speech_after_silence.begin() + kAnalysis / 2);
  std::vector<float> negative_zero(kAnalysis, 0.0f);
  negative_zero[kAnalysis / 3] = -0.0f;
  const std::vector<float> shorter_silence(kAnalysis / 2, 0.0f);
  struct Input {
    const char* what;
    const std::vector<float>* samples;
    bool speech;
  };
  const std::vector<float> hiss = near_silence(kAnalysis);
  const std::vector<Input> sequence = {
      {"silence", &silence, false},          {"silence again", &silence, false},
      {"speech", &spoken_piece, true},       {"silence after speech", &silence, false},
      {"near-silence", &hiss, false},        {"silence after near-silence", &silence, false},
      {"speech after silence", &speech_after_silence, true},
      {"a negative zero", &negative_zero, false},
      {"shorter silence", &shorter_silence, false}, {"silence of the first length", &silence, false},
  };
  for (const Input& input : sequence) {
    auto fresh = open_whisper_vad_model(TOLVEK_TEST_VAD_MODEL, 1);
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    const std::vector<float> expected = answer_of(**fresh, *input.samples);
    const std::vector<float> got = answer_of(**kept, *input.samples);
    ASSERT_FALSE(expected.empty()) << input.what;
    EXPECT_EQ(got, expected) << input.what;
    const float loudest = *std::max_element(got.begin(), got.end());
    EXPECT_EQ(loudest >= 0.5f, input.speech) << input.what << ": " << loudest;
  }
}

// The detector on the real model over silence, speech, near-silence and speech again: both
// stretches of speech become segments.
TEST(WhisperVadSilence, TheDetectorHearsSpeechBetweenSilences) {
  auto detector = load_speech_detector(TOLVEK_TEST_VAD_MODEL, 1);
  ASSERT_TRUE(detector.has_value()) << detector.error();
  const std::vector<float> speech = test::spoken("What is the capital of France?", 16000);
  ASSERT_FALSE(speech.empty()) << "espeak-ng or sox failed";
  std::vector<float> audio(32'000, 0.0f);
  const std::uint64_t first = audio.size();
  audio.insert(audio.end(), speech.begin(), speech.end());
  const std::vector<float> hiss = near_silence(16'000);
  audio.insert(audio.end(), hiss.begin(), hiss.end());
  audio.insert(audio.end(), 32'000, 0.0f);
  const std::uint64_t second = audio.size();
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.insert(audio.end(), 32'000, 0.0f);

  std::vector<SpeechEvent> events;
  for (std::size_t at = 0; at < audio.size(); at += 160) {  // 10 ms at a time, as the capture gives it
    const std::size_t n = std::min<std::size_t>(160, audio.size() - at);
    auto got = detect_speech_windows(*detector, std::span<const float>(audio.data() + at, n));
    ASSERT_TRUE(got.has_value()) << got.error();
    events.insert(events.end(), got->begin(), got->end());
  }
  auto heard = [&](std::uint64_t from, std::uint64_t to) {
    return std::any_of(events.begin(), events.end(), [&](const SpeechEvent& e) {
      return e.kind == SpeechEvent::Kind::end && e.start < to && e.end > from;
    });
  };
  EXPECT_TRUE(heard(first, first + speech.size()));
  EXPECT_TRUE(heard(second, second + speech.size()));
  // Nothing is heard in the silence before, nor in the near-silence and silence between.
  for (const SpeechEvent& e : events) {
    if (e.kind != SpeechEvent::Kind::end) continue;
    EXPECT_GT(e.end, first);
    EXPECT_FALSE(e.start >= first + speech.size() + 8'000 && e.end <= second) << e.start << ".." << e.end;
  }
}

}  // namespace
}  // namespace tolvek::voice
