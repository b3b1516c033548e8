#pragma once
// The recordings of the Listen demo as the platform sends them: a WAV file in standard base64. They
// come from outside, so every size and offset is checked before it is used, and a recording is
// accepted only as one channel of 16-bit integer PCM at 8000 to 48000 Hz, with at least one sample
// and at most kDemoAudioLongestMs of audio. Every refusal is "INVALID_DEMO_AUDIO".

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace tolvek::voice {

inline constexpr std::string_view kInvalidDemoAudio = "INVALID_DEMO_AUDIO";
inline constexpr std::uint32_t kDemoLowestRate = 8000;
inline constexpr std::uint32_t kDemoHighestRate = 48000;
// A demo question lasts a few seconds; a minute bounds what one recording may cost to decode and feed.
inline constexpr std::uint64_t kDemoAudioLongestMs = 60'000;
// One second of silence at 16 kHz, 16 bits, one channel: it lets speech detection close the question.
inline constexpr std::size_t kDemoTrailingSilenceBytes = 32'000;

// What the "fmt " and "data" chunks of a WAV file say.
struct DemoWavHeader {
  std::uint16_t format_tag = 0;  // 1 for PCM (also for the PCM sub-format of WAVE_FORMAT_EXTENSIBLE)
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  std::size_t data_offset = 0;  // of the first sample, from the start of the file
  std::size_t data_bytes = 0;
  // Samples of all channels together.
  std::uint64_t total_samples() const { return bits_per_sample >= 8 ? data_bytes / (bits_per_sample / 8) : 0; }
};

// The standard base64 text as bytes.
Result<base::Bytes> decode_demo_base64(std::string_view text);

// The RIFF/WAVE structure of the file: its chunks must lie inside it, a "fmt " chunk must come
// before the "data" chunk, and the data must hold whole sample frames. The format is not judged here.
Result<DemoWavHeader> read_demo_wav_header(base::ByteView wav);

// A signed 16-bit sample as a float: the value times 2^-15.
float demo_wav_sample_to_f32(std::int16_t sample);

// Every sample of a file whose header says mono 16-bit integer PCM at 8000..48000 Hz, as floats.
Result<std::vector<float>> collect_demo_samples(base::ByteView wav, const DemoWavHeader& header);

// The recording at 16 kHz as 16-bit little-endian mono PCM, followed by one second of silence.
Result<base::Bytes> decode_demo_audio(base::ByteView wav);

// The playing time of a readable recording in whole milliseconds: samples per channel times 1000,
// divided by the sample rate.
std::uint64_t demo_duration_ms(const DemoWavHeader& header);

// The header of a scenario's "audio_base64", for its playing time.
Result<DemoWavHeader> demo_playback_header(std::string_view audio_base64);

}  // namespace tolvek::voice
