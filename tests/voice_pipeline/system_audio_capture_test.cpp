// The capture thread against a private sound server: what is played comes out, in time; a new default
// output, a removed one and a crashed server are ridden out or reported; odd formats are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "base/clock.hpp"
#include "capture_collector.hpp"
#include "os/audio/downmix.hpp"
#include "support/sound_server.hpp"
#include "voice/pipeline/speech_pipeline_input.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using test::CaptureCollector;
using tolvek::test::Playback;
using tolvek::test::PrivateSoundServer;

constexpr std::uint32_t kRate = 48000;

// The largest normalised correlation of `reference` with `captured` over the lags near `around`.
double best_correlation(const std::vector<std::int16_t>& captured, const std::vector<std::int16_t>& reference,
                        std::ptrdiff_t around, std::ptrdiff_t spread, std::ptrdiff_t* best_lag = nullptr) {
  double best = 0.0;
  for (std::ptrdiff_t lag = around - spread; lag <= around + spread; ++lag) {
    double dot = 0, cc = 0, rr = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const std::ptrdiff_t j = lag + static_cast<std::ptrdiff_t>(i);
      const double c = (j >= 0 && j < static_cast<std::ptrdiff_t>(captured.size())) ? captured[static_cast<std::size_t>(j)] : 0;
      dot += c * reference[i];
      cc += c * c;
      rr += static_cast<double>(reference[i]) * reference[i];
    }
    const double r = (cc > 0 && rr > 0) ? dot / std::sqrt(cc * rr) : 0.0;
    if (r > best) {
      best = r;
      if (best_lag) *best_lag = lag;
    }
  }
  return best;
}

std::size_t samples_before(const std::vector<CapturedPacket>& packets, std::size_t index) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < index; ++k) n += packets[k].pcm.size() / 2;
  return n;
}

class SystemAudioCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << "the private sound server did not start"; }

  // Starts a capture on a fresh link into the collector.
  void start_capture() {
    auto [sink, source] = create_capture_link();
    collector_.emplace(std::move(source));
    auto started = spawn_system_audio_capture(std::move(sink));
    ASSERT_TRUE(started.has_value()) << started.error();
    capture_ = std::move(*started);
  }

  void TearDown() override {
    capture_.reset();
    collector_.reset();
  }

  PrivateSoundServer server_;
  std::optional<CaptureCollector> collector_;
  std::unique_ptr<SystemAudioCapture> capture_;
};

TEST_F(SystemAudioCaptureTest, SpeechPlayedIntoTheOutputComesOutWithItsTiming) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  auto wav = tolvek::test::make_speech_wav(server_.dir(), "hello from the other side of the call", kRate, 2);
  ASSERT_TRUE(wav);
  auto reference = tolvek::test::wav_mono_samples(*wav, kRate);
  ASSERT_TRUE(reference && reference->size() > kRate / 2);
  start_capture();
  ASSERT_EQ(capture_->sample_rate(), kRate);
  // Nothing plays yet: the capture still delivers (silent) packets.
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return p.size() >= 5; }));

  const std::uint64_t played_at = base::performance_counter_now();
  Playback player(tolvek::test::play_wav(*wav, "speakers"));
  ASSERT_EQ(player.wait(), 0);
  const std::uint64_t finished_at = base::performance_counter_now();
  // A starved stand-in sound card hands over less than real time, so on a loaded machine the capture
  // may take a while to catch up with the moment playback ended.
  ASSERT_TRUE(collector_->wait_for(
      [&](const auto& packets) { return !packets.empty() && packets.back().timestamp_ns > finished_at; },
      std::chrono::seconds(90)));

  const auto packets = collector_->packets();
  for (const auto& p : packets) {
    EXPECT_EQ(p.stream_id, 1u);
    EXPECT_EQ(p.sample_rate, kRate);
    EXPECT_EQ(p.source, AudioSource::system);
  }
  // Successive packets follow each other on the clock by their own length: never overlapping, and
  // without a gap on a machine with time to spare (the stand-in sound card skips time of its own
  // when its thread is starved, so a heavily loaded run may show forward jumps).
  std::size_t jumps = 0;
  for (std::size_t k = 1; k < packets.size(); ++k) {
    const double expected = static_cast<double>(packets[k - 1].pcm.size() / 2) * 1e9 / kRate;
    const double step = static_cast<double>(packets[k].timestamp_ns) - static_cast<double>(packets[k - 1].timestamp_ns);
    EXPECT_GT(step, expected - 20e6) << "packet " << k;
    if (step > expected + 20e6) ++jumps;
  }
  EXPECT_LT(jumps, packets.size() / 4);
  const auto onset = test::first_sound(packets);
  ASSERT_TRUE(onset);
  EXPECT_GE(packets[*onset].timestamp_ns + 60'000'000, played_at);
  EXPECT_LE(packets[*onset].timestamp_ns, finished_at);

  const auto captured = test::samples_of(packets);
  std::ptrdiff_t first_nonzero = 0;
  while (first_nonzero < static_cast<std::ptrdiff_t>(captured.size()) && captured[static_cast<std::size_t>(first_nonzero)] == 0) ++first_nonzero;
  std::size_t lead = 0;
  while (lead < reference->size() && (*reference)[lead] == 0) ++lead;
  // The speech comes out as it was played, stretch by stretch (a starved stand-in sound card may skip a
  // little time between stretches, so each 100 ms stretch is found near where the last one ended).
  constexpr std::size_t kStretch = kRate / 10;
  std::vector<double> matches;
  std::ptrdiff_t expected_at = first_nonzero;
  std::optional<std::ptrdiff_t> speech_start;
  for (std::size_t from = lead; from + kStretch <= reference->size(); from += kStretch) {
    const std::vector<std::int16_t> stretch(reference->begin() + static_cast<std::ptrdiff_t>(from),
                                          reference->begin() + static_cast<std::ptrdiff_t>(from + kStretch));
    double energy = 0;
    for (auto v : stretch) energy += static_cast<double>(v) * v;
    std::ptrdiff_t lag = expected_at;
    const double r = best_correlation(captured, stretch, expected_at, kRate / 20, &lag);
    if (!speech_start) speech_start = lag;
    expected_at = lag + static_cast<std::ptrdiff_t>(kStretch);
    // Near-silent stretches between words match anything or nothing.
    if (energy / kStretch > 1e5) matches.push_back(r);
  }
  ASSERT_GE(matches.size(), 5u);
  std::sort(matches.begin(), matches.end());
  EXPECT_GT(matches[matches.size() / 2], 0.95);
  // Where the speech starts in the capture, the timestamps say when it was played.
  const auto start_sample = static_cast<std::size_t>(std::max<std::ptrdiff_t>(*speech_start, 0));
  std::size_t k = 0;
  while (k + 1 < packets.size() && samples_before(packets, k + 1) <= start_sample) ++k;
  const std::uint64_t heard_at = packets[k].timestamp_ns + (start_sample - samples_before(packets, k)) * 1'000'000'000ULL / kRate;
  EXPECT_GE(heard_at + 60'000'000, played_at);
  EXPECT_LT(heard_at, finished_at);
}

// The capture wakes for what the server has gathered, not for every 10 ms: while the output plays
// nothing its audio comes in packets of tens of milliseconds (a loaded machine only makes them larger).
TEST_F(SystemAudioCaptureTest, TheOutputsAudioComesInPacketsOfAtLeastFortyMilliseconds) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  start_capture();
  ASSERT_TRUE(collector_->wait_for([](const auto& packets) { return samples_before(packets, packets.size()) >= 2 * kRate; }));
  const auto packets = collector_->packets();
  std::vector<std::size_t> lengths;
  for (const auto& p : packets) lengths.push_back(p.pcm.size() / 2);
  std::sort(lengths.begin(), lengths.end());
  EXPECT_GE(lengths[lengths.size() / 2], kRate / 25) << packets.size() << " packets";
}

// A sound that starts while the output has been quiet for a while (the sink idle, as between two
// sentences of a call) comes out from its start: the sound server re-renders the moments it had
// already mixed ahead of time when the new player joins, and the recording loses whatever of them it
// had already handed on, so that lead must stay short. The played noise is known sample by sample, so
// where the captured sound begins tells how much of its start is missing.
TEST_F(SystemAudioCaptureTest, ASoundStartingAfterSilenceKeepsItsFirstMilliseconds) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  // As on a desktop, where an output nothing plays into is put to sleep after a while.
  ASSERT_EQ(server_.pactl({"load-module", "module-suspend-on-idle", "timeout=1"}).exit_code, 0);

  const auto noise = tolvek::test::noise_burst(kRate / 5);
  const auto raw = server_.dir() / "burst.raw";
  ASSERT_TRUE(tolvek::test::write_raw_samples(raw, noise, 2));

  start_capture();
  // Two seconds of silence, past the server's idle time-out.
  ASSERT_TRUE(collector_->wait_for([](const auto& packets) { return samples_before(packets, packets.size()) >= 2 * kRate; }));
  ASSERT_FALSE(test::first_sound(collector_->packets()));
  Playback player(tolvek::test::play_raw(raw, "speakers", kRate, 2, "front-left,front-right"));
  ASSERT_EQ(player.wait(), 0);
  const std::uint64_t finished_at = base::performance_counter_now();
  ASSERT_TRUE(collector_->wait_for(
      [&](const auto& packets) { return !packets.empty() && packets.back().timestamp_ns > finished_at; },
      std::chrono::seconds(60)));

  const auto first_heard = tolvek::test::onset_samples_lost(test::samples_of(collector_->packets()), noise, kRate / 100);
  ASSERT_TRUE(first_heard) << "the played sound was not captured";
  const double lost_ms = static_cast<double>(*first_heard) * 1000.0 / kRate;
  EXPECT_LE(lost_ms, 10.0) << "the first " << lost_ms << " ms of the sound are missing";
}

TEST_F(SystemAudioCaptureTest, ANewDefaultOutputTakesTheCaptureWithIt) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.load_null_sink("headset", 44100, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  start_capture();
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty(); }));
  ASSERT_TRUE(server_.set_default_sink("headset"));
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty() && p.back().stream_id == 2; }));
  auto wav = tolvek::test::make_speech_wav(server_.dir(), "now on the headset", 44100, 2);
  ASSERT_TRUE(wav);
  Playback player(tolvek::test::play_wav(*wav, "headset"));
  ASSERT_EQ(player.wait(), 0);
  ASSERT_TRUE(collector_->wait_for([](const auto& packets) {
    for (std::size_t k = 0; k < packets.size(); ++k)
      if (packets[k].stream_id == 2 && test::first_sound(packets, k)) return true;
    return false;
  }));
  const auto packets = collector_->packets();
  EXPECT_EQ(packets.back().sample_rate, 44100u);
  EXPECT_FALSE(collector_->error());
}

TEST_F(SystemAudioCaptureTest, UnloadingTheOutputInterruptsAndReopensOnTheNextOne) {
  ASSERT_TRUE(server_.load_null_sink("backup", kRate, 2));
  auto main_sink = server_.load_null_sink("speakers", kRate, 2);
  ASSERT_TRUE(main_sink);
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  start_capture();
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty(); }));
  ASSERT_TRUE(server_.unload_module(*main_sink));
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty() && p.back().stream_id >= 2; }));
  EXPECT_FALSE(collector_->error());
}

TEST_F(SystemAudioCaptureTest, ACrashedServerThatComesBackWithinTheGraceIsReconnected) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  start_capture();
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty(); }));
  server_.kill();
  ASSERT_TRUE(collector_->wait_for_status(std::string(kWaitingForDevice)));
  ASSERT_TRUE(server_.start());
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty() && p.back().stream_id >= 3; }));
  EXPECT_TRUE(collector_->wait_for_status(std::nullopt));
  EXPECT_FALSE(collector_->error());
}

TEST_F(SystemAudioCaptureTest, AServerThatStaysAwayEndsTheCaptureWithNoOutput) {
  ASSERT_TRUE(server_.load_null_sink("speakers", kRate, 2));
  ASSERT_TRUE(server_.set_default_sink("speakers"));
  start_capture();
  ASSERT_TRUE(collector_->wait_for([](const auto& p) { return !p.empty(); }));
  const auto killed_at = std::chrono::steady_clock::now();
  server_.kill();
  ASSERT_TRUE(collector_->wait_for_error(30s));
  EXPECT_EQ(collector_->error(), "AUDIO_OUTPUT_UNAVAILABLE");
  EXPECT_GE(std::chrono::steady_clock::now() - killed_at, kReopenGrace - 500ms);
}

// Constant levels played on single channels of the output show the mixing weights.
struct DownmixCase {
  const char* name;
  int channels;
  const char* map;
  int playing;  // the channel that carries the level
  double weight;
};

class DownmixThroughTheServer : public SystemAudioCaptureTest, public ::testing::WithParamInterface<DownmixCase> {};

TEST_P(DownmixThroughTheServer, AChannelComesOutWithItsWeight) {
  const auto& c = GetParam();
  ASSERT_TRUE(server_.load_null_sink("out", kRate, c.channels, c.map));
  ASSERT_TRUE(server_.set_default_sink("out"));
  constexpr std::int16_t kLevel = 16000;
  const auto raw = server_.dir() / "level.raw";
  {
    std::ofstream file(raw, std::ios::binary);
    for (std::uint32_t f = 0; f < kRate / 2; ++f) {
      for (int ch = 0; ch < c.channels; ++ch) {
        const std::int16_t v = ch == c.playing ? kLevel : 0;
        file.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
      }
    }
  }
  start_capture();
  Playback player(tolvek::test::play_raw(raw, "out", kRate, c.channels, c.map));
  ASSERT_EQ(player.wait(), 0);
  const std::uint64_t finished_at = base::performance_counter_now();
  ASSERT_TRUE(collector_->wait_for([&](const auto& p) { return !p.empty() && p.back().timestamp_ns > finished_at; }));
  const auto samples = test::samples_of(collector_->packets());
  std::vector<std::int16_t> heard;
  for (auto s : samples)
    if (s != 0) heard.push_back(s);
  const double expected = kLevel / 32768.0 * c.weight * 32767.0;
  if (c.weight == 0.0) {
    EXPECT_TRUE(heard.empty()) << heard.size() << " samples were heard";
    return;
  }
  ASSERT_GT(heard.size(), kRate / 4);
  std::sort(heard.begin(), heard.end());
  EXPECT_NEAR(heard[heard.size() / 2], expected, 3.0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DownmixThroughTheServer,
    ::testing::Values(
        DownmixCase{"SurroundCentre", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", 2, 0.70710677},
        DownmixCase{"SurroundLeft", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", 0, 0.5},
        DownmixCase{"SurroundLowFrequency", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", 3, 0.0},
        DownmixCase{"SurroundRear", 6, "front-left,front-right,front-center,lfe,rear-left,rear-right", 5, 0.0},
        // The server's own order puts the centre elsewhere: the weight follows the position.
        DownmixCase{"CentreListedFirst", 3, "front-center,front-left,front-right", 0, 0.70710677},
        DownmixCase{"Mono", 1, "mono", 0, 1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Rates outside what is recorded are refused with the format text; odd layouts are recorded.
struct FormatCase {
  const char* name;
  std::uint32_t rate;
  int channels;
  bool accepted;
};

class FormatsThroughTheServer : public SystemAudioCaptureTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatsThroughTheServer, TheOutputsFormatIsCheckedBeforeRecording) {
  const auto& c = GetParam();
  ASSERT_TRUE(server_.load_null_sink("odd", c.rate, c.channels));
  ASSERT_TRUE(server_.set_default_sink("odd"));
  auto input = start_system_audio_input();
  if (!c.accepted) {
    ASSERT_FALSE(input.has_value());
    EXPECT_EQ(input.error(), os::audio::kUnsupportedAudioFormat);
    return;
  }
  ASSERT_TRUE(input.has_value()) << input.error();
  EXPECT_EQ(input->sample_rate, c.rate);
  auto packet = input->source.packets.try_receive();
  (void)packet;
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsThroughTheServer,
                         ::testing::Values(FormatCase{"Lowest", 8000, 2, true}, FormatCase{"Highest", 192000, 2, true},
                                           FormatCase{"TooSlow", 7999, 2, false},
                                           FormatCase{"TooFast", 192001, 2, false},
                                           FormatCase{"ThreeChannels", 48000, 3, true},
                                           FormatCase{"ManyChannels", 48000, 32, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a sound server there is no output to connect either; the start says which is missing, as
// the set-up's check does, since the remedy (start the server) is not the one for a missing output.
TEST(SystemAudioInputTest, NoSoundServerIsToldAsSuchAtTheStart) {
  const tolvek::test::TempDir dir("no-sound-server");
  setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-listens").string()).c_str(), 1);
  auto input = start_system_audio_input();
  ASSERT_FALSE(input.has_value());
  EXPECT_EQ(input.error(), "SOUND_SERVER_NOT_RUNNING");
}

TEST(SystemAudioInputTest, TheDemoInputRunsAtSixteenKilohertzOnAFreshLink) {
  auto input = speech_pipeline_config();
  EXPECT_EQ(input.sample_rate, 16000u);
  auto& demo = std::get<DemoAudioInput>(input.audio_input);
  EXPECT_EQ(demo.fed, 0u);
  EXPECT_EQ(demo.sink.window, input.accept_window);
  activate_capture_link(*input.source.state, 0);
  enqueue_captured_packet(demo.sink, CapturedPacket{{1, 0}, 0, 1, 16000, AudioSource::system});
  EXPECT_TRUE(input.source.packets.try_receive());
}

}  // namespace
}  // namespace tolvek::voice
