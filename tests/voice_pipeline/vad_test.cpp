/*
 * Checks the speech detector twice over: on a scripted model, where each window's probability is
 * chosen and the expected events can be worked out by hand, and on the real model file with
 * synthesised speech and noise. Audio goes in as pieces of any length, is analysed in whole hops
 * of windows, and comes out as start and end events positioned in samples. The detector keeps
 * state between calls, so each scenario builds its own. The model tests need the real model file,
 * and the spoken ones also need espeak-ng and sox.
 */
#include "voice/pipeline/vad.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "scripted_vad_model.hpp"
#include "speech_audio.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::voice {
namespace {

using Kind = SpeechEvent::Kind;
using test::F;
using test::ScriptedModel;

// Past the script's end the model gives 0.4, which changes nothing.
std::unique_ptr<ScriptedModel> scripted(std::deque<float> script) {
  // 0.4 lies between the two thresholds: below 0.5 it cannot start speech, and at 0.35 or above it
  // is not quiet.
  return std::make_unique<ScriptedModel>(std::move(script), 0.4f);
}

// Each span is a number of windows followed by the probability they all get.
std::deque<float> run(std::initializer_list<std::pair<std::size_t, float>> spans) {
  return test::probability_runs(spans);
}

std::vector<SpeechEvent> detect(std::deque<float> script) {
  // Read before the script is moved away below.
  const std::size_t windows = script.size();
  auto detector = speech_detector_on(scripted(std::move(script)));
  EXPECT_TRUE(detector.has_value());
  if (!detector) return {};
  // Rounds up to whole hops of 8 windows and always goes past the script's end, so every scripted
  // window is analysed: 42 windows become 48, and 40 also become 48. The samples are zeros because
  // the probabilities come from the script.
  const std::vector<float> samples((windows + 8) / 8 * 8 * F, 0.0f);
  auto events = detect_speech_windows(*detector, samples);
  EXPECT_TRUE(events.has_value());
  return events ? *events : std::vector<SpeechEvent>{};
}

// A start event has no end yet, so that field is 0. An end event repeats the start of its speech.
SpeechEvent start(std::uint64_t window) { return {Kind::start, window * F, 0}; }
SpeechEvent end(std::uint64_t from, std::uint64_t to) { return {Kind::end, from * F, to * F}; }

TEST(SpeechDetector, LearnsItsWindowFromTheProbe) {
  auto d = speech_detector_on(scripted({}));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->window, 512u);
  // Context and hop together make one analysis of 56 windows, or 28,672 samples.
  EXPECT_EQ(d->context_windows, 48u);
  EXPECT_EQ(d->hop_windows, 8u);
  // The limits must be exceeded, not just reached: speech starts at the eighth window, and a short
  // pause ends long speech at the sixth quiet one.
  EXPECT_EQ(d->limits.min_speech, 7u);
  EXPECT_EQ(d->limits.short_quiet, 5u);
  EXPECT_EQ(d->limits.long_quiet_min, 15u);
  EXPECT_EQ(d->limits.long_speech, 37u);
  EXPECT_EQ(d->limits.split_quiet, 3u);
  // 687 windows of 512 samples are just under 22 s at 16 kHz.
  EXPECT_EQ(d->limits.max_speech, 687u);
}

TEST(SpeechDetector, TurnsProbabilitiesIntoStartsAndEnds) {
  struct Case {
    const char* what;
    std::deque<float> script;
    std::vector<SpeechEvent> events;
  };
  // An end is placed where the quiet began, not where it was decided. In the last case speech
  // covers windows 0 to 19, three quiet windows open a pause, fourteen at 0.4 let it grow without
  // closing it, and the next quiet one ends the speech at 20. Speech still open when the input
  // runs out gives a start alone.
  const std::vector<Case> cases = {
      {"seven windows of speech are too short", run({{4, 0}, {7, 0.9f}, {30, 0}}), {}},
      {"eight windows start it", run({{4, 0}, {8, 0.9f}, {30, 0}}), {start(4), end(4, 12)}},
      {"0.5 is speech and 0.35 is not quiet", run({{2, 0}, {1, 0.5f}, {7, 0.35f}, {30, 0.1f}}), {start(2), end(2, 10)}},
      {"long speech ends after six quiet windows", run({{40, 0.9f}, {6, 0}}), {start(0), end(0, 40)}},
      {"long speech goes on after five", run({{40, 0.9f}, {5, 0}, {3, 0.9f}}), {start(0)}},
      {"short speech needs sixteen", run({{20, 0.9f}, {15, 0}, {1, 0.9f}, {16, 0}}), {start(0), end(0, 36)}},
      {"0.4 keeps a quiet run going but does not end it",
       run({{20, 0.9f}, {3, 0}, {14, 0.4f}, {1, 0}}),
       {start(0), end(0, 20)}},
  };
  for (const Case& c : cases) EXPECT_EQ(detect(c.script), c.events) << c.what;
}

// A pause must be longer than split_quiet, which is 3, to serve as a cut. The next speech starts
// exactly where the cut one ended, so no audio is lost between them.
TEST(SpeechDetector, CutsLongSpeechAtTheLastShortPause) {
  // 700 windows of speech with a pause of four quiet windows at 300: cut there at window 687.
  EXPECT_EQ(detect(run({{300, 0.9f}, {4, 0}, {400, 0.9f}})), (std::vector{start(0), end(0, 300), start(300)}));
  // Pauses of three windows do not count: the cut falls at 687 itself.
  EXPECT_EQ(detect(run({{300, 0.9f}, {2, 0}, {400, 0.9f}})), (std::vector{start(0), end(0, 687), start(687)}));
}

TEST(SpeechDetector, WaitsForAWholeHopAndStartsOverOnReset) {
  auto d = speech_detector_on(scripted(run({{16, 0.9f}, {40, 0.9f}})));
  ASSERT_TRUE(d.has_value());
  // One sample short of a hop: the samples are held back and nothing is analysed.
  auto none = detect_speech_windows(*d, std::vector<float>(8 * F - 1, 0.0f));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(d->window_index, 0u);
  // The first sample completes the held hop and the rest make a second one. Speech that runs
  // through both is announced once.
  auto first = detect_speech_windows(*d, std::vector<float>(1 + 8 * F, 0.0f));  // two hops
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::vector{start(0)}));
  reset_speech_detector(*d);
  EXPECT_EQ(d->window_index, 0u);
  // One hop of 8 windows is just enough to exceed min_speech and announce a start.
  auto again = detect_speech_windows(*d, std::vector<float>(8 * F, 0.0f));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, (std::vector{start(0)}));  // positions count from 0 again, and the speech is new
}

std::filesystem::path model_path() { return TOLVEK_TEST_VAD_MODEL; }

TEST(SpeechDetectorModel, RefusesAFileThatIsNotTheModelBeforeLoadingIt) {
  test::TempDir dir;
  std::ifstream in(model_path(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Also catches a model file that could not be opened, which would read as empty and make the
  // altered copies below meaningless.
  ASSERT_EQ(bytes.size(), kVadModelSize);
  struct Case {
    const char* name;
    std::string content;
  };
  std::string flipped = bytes;
  // One changed bit keeps the size right, so only a check of the content can refuse this copy.
  flipped[500'000] ^= 1;
  for (const Case& c : {Case{"short", bytes.substr(0, bytes.size() - 1)}, Case{"flipped", flipped},
                        Case{"long", bytes + "x"}, Case{"empty", ""}}) {
    const auto path = dir / c.name;
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before it is loaded.
    std::ofstream(path, std::ios::binary) << c.content;
    auto d = load_speech_detector(path.string(), 1);
    ASSERT_FALSE(d.has_value()) << c.name;
    EXPECT_TRUE(d.error().starts_with("Could not load the voice activity model: ")) << d.error();
    EXPECT_NE(d.error().find("not the expected model"), std::string::npos) << d.error();
  }
  auto missing = load_speech_detector((dir / "absent").string(), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
  // The byte 0xFF never occurs in valid UTF-8.
  auto not_utf8 = load_speech_detector("/tmp/\xff.bin", 1);
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error(), "The voice activity model path is not valid UTF-8");
}

// Opens a new detector on each call, so positions count from the first sample given. Speech still
// open at the end yields no end event, so callers need enough quiet after it.
std::vector<SpeechEvent> detect_all(const std::vector<float>& samples) {
  auto d = load_speech_detector(model_path().string(), 1);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
  if (!d) return {};
  std::vector<SpeechEvent> events;
  // 160 samples do not divide a hop of 4096 evenly, so this also exercises the buffering between
  // calls.
  for (std::size_t at = 0; at < samples.size(); at += 160) {  // 10 ms frames, as the segmenter feeds it
    const std::size_t n = std::min<std::size_t>(160, samples.size() - at);
    auto more = detect_speech_windows(*d, std::span(samples).subspan(at, n));
    EXPECT_TRUE(more.has_value());
    if (more) events.insert(events.end(), more->begin(), more->end());
  }
  return events;
}

TEST(SpeechDetectorModel, FindsSpokenSentencesAndNothingInSilenceOrNoise) {
  const auto silence = [](double seconds) { return std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.0f); };
  std::vector<float> audio = silence(1);
  std::vector<std::pair<double, double>> spoken;  // where each sentence's samples lie, in seconds
  for (const char* sentence : {"What is the capital of France?", "Tell me about your last project.",
                               "How would you design a cache?"}) {
    const auto speech = test::spoken(sentence, 16000);
    // At least half a second of audio; less means the speech tools did not do their work.
    ASSERT_GT(speech.size(), 8000u) << "espeak-ng or sox failed";
    const double begin = audio.size() / 16000.0;
    audio.insert(audio.end(), speech.begin(), speech.end());
    spoken.emplace_back(begin, audio.size() / 16000.0);
    // 1.5 s is about 46 windows, well over the 16 quiet ones that end even short speech, so each
    // sentence becomes a segment of its own.
    const auto pause = silence(1.5);
    audio.insert(audio.end(), pause.begin(), pause.end());
  }
  const auto events = detect_all(audio);
  std::vector<std::pair<double, double>> found;
  for (const auto& e : events) {
    // End events alone carry both edges of a segment.
    if (e.kind == Kind::end) found.emplace_back(e.start / 16000.0, e.end / 16000.0);
  }
  // Must stop the test on a mismatch, since the loop below indexes both lists together.
  ASSERT_EQ(found.size(), spoken.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    // espeak-ng's own leading and trailing silence is part of its recording: allow a quarter second.
    EXPECT_NEAR(found[i].first, spoken[i].first, 0.25) << "sentence " << i;
    EXPECT_NEAR(found[i].second, spoken[i].second, 0.4) << "sentence " << i;
  }

  // Ten seconds of each noise, at a gain of -20 dB, must not yield even a start event.
  for (const char* noise : {"whitenoise", "pinknoise", "brownnoise"}) {
    const auto signal = test::synthesised({"synth", "10", noise, "gain", "-20"}, 16000);
    ASSERT_FALSE(signal.empty());
    EXPECT_TRUE(detect_all(signal).empty()) << noise;
  }
  EXPECT_TRUE(detect_all(silence(10)).empty());
}

}  // namespace
}  // namespace tolvek::voice
