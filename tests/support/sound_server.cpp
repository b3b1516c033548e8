/*
 * Gives tests a PulseAudio server of their own and signals to play through it. PrivateSoundServer
 * points PULSE_SERVER at a socket in its own folder, starts pulseaudio and waits until pactl gets
 * an answer; sinks are then managed through pactl. play_wav and play_raw only build command lines,
 * which Playback can run. For measuring, noise_burst makes a signal, write_raw_samples stores it,
 * and onset_samples_lost finds where in it a capture begins.
 */
#include "support/sound_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tolvek::test {
namespace {

using namespace std::chrono_literals;

// Starts a program without waiting for it and answers its pid, or -1 when it cannot be started. An
// empty log name sends its output to /dev/null; a named log is appended to, so a restart keeps the
// earlier lines.
pid_t spawn(const std::vector<std::string>& argv, char* const* envp, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = log.empty() ? "/dev/null" : log;
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The order counts: descriptor 1 must already be the log when it is copied to 2.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

PrivateSoundServer::PrivateSoundServer() {
  socket_ = (dir_ / "native").string();
  // pactl, paplay and the code under test all find the server here, and only here.
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  // start() polls with pactl, which inherits this process's environment, so PULSE_SERVER has to be
  // set before it.
  ready_ = start();
}

PrivateSoundServer::~PrivateSoundServer() { kill(); }

bool PrivateSoundServer::start() {
  for (const char* sub : {"home", "run", "config"}) {
    std::filesystem::create_directories(dir_ / sub);
    chmod((dir_ / sub).c_str(), 0700);
  }
  // The server sees only these four variables, not the rest of the test's environment. envp points
  // into these strings, so they must live until spawn returns.
  std::vector<std::string> env_text = {
      "HOME=" + (dir_ / "home").string(),
      "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
      "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
      "PATH=" + env_or("PATH", "/usr/bin:/bin"),
  };
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                "--disallow-exit", "--disallow-module-loading=no", "--system=no",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
               envp.data(), (dir_ / "pulseaudio.log").string());
  // A loaded machine can take long to start it: a bounded wait for it to answer.
  for (int i = 0; pid_ > 0 && i < 300; ++i) {
    // Up to 300 tries with 100 ms after each: at least 30 seconds before giving up.
    if (pactl({"info"}).exit_code == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void PrivateSoundServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // SIGKILL leaves the server no chance to remove its socket file.
  std::filesystem::remove(socket_);
}

ProcessResult PrivateSoundServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

std::optional<int> PrivateSoundServer::load_null_sink(const std::string& name, std::uint32_t rate, int channels,
                                                      const std::string& channel_map) {
  std::vector<std::string> args = {"load-module", "module-null-sink", "sink_name=" + name,
                                   "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)};
  if (!channel_map.empty()) args.push_back("channel_map=" + channel_map);
  const auto loaded = pactl(args);
  if (loaded.exit_code != 0) return std::nullopt;
  try {
    // pactl prints the new module's index, the number unload_module takes. stoi reads "23\n" as 23
    // and throws on empty output, which becomes nullopt.
    return std::stoi(loaded.out);
  } catch (...) {
    return std::nullopt;
  }
}

bool PrivateSoundServer::set_default_sink(const std::string& name) {
  return pactl({"set-default-sink", name}).exit_code == 0;
}

bool PrivateSoundServer::unload_module(int index) {
  return pactl({"unload-module", std::to_string(index)}).exit_code == 0;
}

Playback::Playback(const std::vector<std::string>& argv) : pid_(spawn(argv, environ, {})) {}

// Blocks until the player ends by itself; it is not killed.
Playback::~Playback() { wait(); }

int Playback::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> play_wav(const std::filesystem::path& wav, const std::string& sink) {
  // A deep buffer, so that a player starved on a loaded machine does not leave holes in what it plays.
  return {"paplay", "--latency-msec=1000", "-d", sink, wav.string()};
}

std::vector<std::string> play_raw(const std::filesystem::path& raw, const std::string& sink, std::uint32_t rate,
                                  int channels, const std::string& channel_map) {
  return {"pacat",
          "--playback",
          "--raw",
          "--latency-msec=1000",
          "-d",
          sink,
          "--format=s16le",
          "--rate=" + std::to_string(rate),
          "--channels=" + std::to_string(channels),
          "--channel-map=" + channel_map,
          raw.string()};
}

std::optional<std::filesystem::path> make_speech_wav(const std::filesystem::path& dir, const std::string& text,
                                                     std::uint32_t rate, int channels) {
  // Each call overwrites spoken.wav, and the result's name holds only rate and channels
  // (speech-48000-2.wav), so another text of the same format in this folder replaces the earlier
  // one.
  const auto spoken = dir / "spoken.wav";
  const auto out = dir / ("speech-" + std::to_string(rate) + "-" + std::to_string(channels) + ".wav");
  if (run_process({"espeak-ng", "-w", spoken.string(), text}).exit_code != 0) return std::nullopt;
  if (run_process({"sox", spoken.string(), "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", "16",
                   out.string()})
          .exit_code != 0)
    return std::nullopt;
  return out;
}

std::optional<std::vector<std::int16_t>> wav_mono_samples(const std::filesystem::path& wav, std::uint32_t rate) {
  const auto raw = wav.parent_path() / (wav.stem().string() + ".mono.raw");
  if (run_process({"sox", wav.string(), "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed-integer",
                   "-t", "raw", raw.string()})
          .exit_code != 0)
    return std::nullopt;
  std::ifstream in(raw, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The division drops an odd last byte. Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF
  // gives 65535, which becomes -1.
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8)));
  }
  return samples;
}

std::vector<std::int16_t> noise_burst(std::size_t samples, std::uint32_t seed) {
  std::vector<std::int16_t> noise(samples);
  // The same seed gives the same samples. The upper 16 bits, 0 to 65535, are taken modulo 16000,
  // so values run from 0 to 15999.
  for (auto& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<std::int16_t>(static_cast<std::int32_t>(seed >> 16) % 16000);
  }
  // Louder than the samples after it, to give the burst a clear onset.
  if (!noise.empty()) noise[0] = 16000;
  return noise;
}

// With two channels the sample 0x1234 is written as 34 12 34 12, the interleaved s16le that
// play_raw announces.
bool write_raw_samples(const std::filesystem::path& path, const std::vector<std::int16_t>& mono, int channels) {
  std::ofstream file(path, std::ios::binary);
  for (auto v : mono) {
    const auto u = static_cast<std::uint16_t>(v);
    for (int ch = 0; ch < channels; ++ch) file.put(static_cast<char>(u & 0xFF)).put(static_cast<char>(u >> 8));
  }
  // Closing flushes, so a failed last write shows in the answer.
  file.close();
  return static_cast<bool>(file);
}

// Takes the first captured sample over the threshold as the onset, then tries each offset in the
// played signal until `compared` samples in a row agree within 2. That offset is the number lost:
// a capture whose onset is played[100] answers 100 if no earlier stretch matches. Nullopt means
// that too little was captured after the onset or that no stretch matched.
std::optional<std::size_t> onset_samples_lost(const std::vector<std::int16_t>& captured,
                                              const std::vector<std::int16_t>& played, std::size_t compared,
                                              int threshold) {
  std::size_t onset = 0;
  while (onset < captured.size() && std::abs(captured[onset]) <= threshold) ++onset;
  if (captured.size() < onset + compared) return std::nullopt;
  for (std::size_t from = 0; from + compared <= played.size(); ++from) {
    std::size_t i = 0;
    while (i < compared && std::abs(captured[onset + i] - played[from + i]) <= 2) ++i;
    if (i == compared) return from;
  }
  return std::nullopt;
}

}  // namespace tolvek::test
