#pragma once
// A sound server of the test's own: a private PulseAudio daemon (its own HOME, XDG folders and
// socket, nothing system-wide), null sinks to play into, and players for WAV and raw files. The
// process's PULSE_SERVER points at it, so the code under test and pactl/paplay all reach it and
// nothing else; tests running in parallel each have their own. Speech fixtures are made at test time
// with espeak-ng and sox.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::test {

class PrivateSoundServer {
 public:
  // Starts the daemon and waits (bounded) until it answers; ready() tells whether it did.
  PrivateSoundServer();
  ~PrivateSoundServer();
  PrivateSoundServer(const PrivateSoundServer&) = delete;
  PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

  bool ready() const { return ready_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  ProcessResult pactl(const std::vector<std::string>& args) const;
  // A null sink; answers its module index. `channel_map` as pactl takes it ("front-left,front-right").
  std::optional<int> load_null_sink(const std::string& name, std::uint32_t rate = 48000, int channels = 2,
                                    const std::string& channel_map = {});
  bool set_default_sink(const std::string& name);
  bool unload_module(int index);

  // SIGKILL, as when the server crashes; start() brings up a new one on the same socket.
  void kill();
  bool start();

 private:
  TempDir dir_{"sound-server"};
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A player running in the background (paplay or pacat); waited for when it goes.
class Playback {
 public:
  explicit Playback(const std::vector<std::string>& argv);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  // Its exit code (-1 when it could not run or was killed).
  int wait();

 private:
  pid_t pid_ = -1;
};

// paplay of a WAV file into the sink.
std::vector<std::string> play_wav(const std::filesystem::path& wav, const std::string& sink);
// pacat of raw 16-bit little-endian samples with the given layout into the sink.
std::vector<std::string> play_raw(const std::filesystem::path& raw, const std::string& sink, std::uint32_t rate,
                                  int channels, const std::string& channel_map);

// Spoken text as a WAV file at the rate and channel count asked for (espeak-ng, then sox).
std::optional<std::filesystem::path> make_speech_wav(const std::filesystem::path& dir, const std::string& text,
                                                     std::uint32_t rate, int channels);
// The 16-bit mono samples of a WAV file (sox), for comparing with what was captured.
std::optional<std::vector<std::int16_t>> wav_mono_samples(const std::filesystem::path& wav, std::uint32_t rate);

// Full-band noise from a fixed seed, loud from its first sample on: every stretch of it differs from
// every other, so what of it was captured can be placed exactly.
std::vector<std::int16_t> noise_burst(std::size_t samples, std::uint32_t seed = 12345);
// Mono samples as raw 16-bit little-endian frames of `channels` equal channels, for play_raw.
bool write_raw_samples(const std::filesystem::path& path, const std::vector<std::int16_t>& mono, int channels);
// Where in `played` the captured sound begins: the captured samples from the first one louder than
// `threshold` are compared, `compared` of them, with each stretch of `played` (within the two steps a
// mixing down may round by). The count of played samples before that stretch is what the capture
// lost of the sound's start; none when the sound is not there.
std::optional<std::size_t> onset_samples_lost(const std::vector<std::int16_t>& captured,
                                              const std::vector<std::int16_t>& played, std::size_t compared,
                                              int threshold = 64);

}  // namespace tolvek::test
