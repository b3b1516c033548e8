// The system-audio probe against a private PulseAudio server, and without any server.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "os/audio/system_audio_probe.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tolvek::os::audio {
namespace {

using namespace std::chrono_literals;

// A sound server of our own on a socket of our own, with or without a sink to record from.
class PrivateSoundServer {
 public:
  explicit PrivateSoundServer(bool with_sink) {
    const std::string socket = (dir_ / "native").string();
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disallow-exit",
                                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    if (with_sink) args.push_back("--load=module-null-sink sink_name=probe_sink");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    if (posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~PrivateSoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits until the server answers (a loaded machine may take long to start it).
  bool ready() {
    for (int i = 0; pid_ > 0 && i < 600; ++i) {
      if (tolvek::test::run_process({"pactl", "info"}).exit_code == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  tolvek::test::TempDir dir_{"audio-probe"};
  pid_t pid_ = -1;
};

// Told apart from a server without an output: the user has to start a server, not pick an output.
TEST(SystemAudioProbeTest, NoSoundServerIsToldAsSuch) {
  const tolvek::test::TempDir dir("audio-probe");
  setenv("PULSE_SERVER", ("unix:" + (dir / "nobody-listens").string()).c_str(), 1);
  auto probed = probe_system_audio_permission();
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), kSoundServerNotRunning);
  EXPECT_EQ(kSoundServerNotRunning, "SOUND_SERVER_NOT_RUNNING");
}

TEST(SystemAudioProbeTest, TheDefaultSinksMonitorCanBeRecordedAgainAndAgain) {
  PrivateSoundServer server(true);
  ASSERT_TRUE(server.ready()) << "the private sound server did not start";
  for (int i = 0; i < 3; ++i) {
    auto probed = probe_system_audio_permission();
    EXPECT_TRUE(probed.has_value()) << probed.error();
  }
}

TEST(SystemAudioProbeTest, AServerWithoutAnySinkHasNoOutput) {
  PrivateSoundServer server(false);
  ASSERT_TRUE(server.ready()) << "the private sound server did not start";
  auto probed = probe_system_audio_permission();
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), "AUDIO_OUTPUT_UNAVAILABLE");
}

}  // namespace
}  // namespace tolvek::os::audio
