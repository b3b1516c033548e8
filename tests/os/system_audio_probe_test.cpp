// The system-audio probe against a private PulseAudio server, and without any server.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

// A socket where a sound server's would be that hangs up on every connection, counting them.
class HangingUpSocket {
 public:
  explicit HangingUpSocket(const std::filesystem::path& path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(listener_, 8) == 0;
    if (bound_) thread_ = std::thread([this] { serve(); });
  }
  ~HangingUpSocket() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  bool bound() const { return bound_; }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!done_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      ++connections_;
      ::close(peer);
    }
  }

  int listener_ = -1;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The recording's own connection tells that no server answers: the probe asks only once.
TEST(SystemAudioProbeTest, ASocketWithoutAServerIsAskedOnce) {
  const tolvek::test::TempDir dir("audio-probe");
  HangingUpSocket socket(dir / "native");
  ASSERT_TRUE(socket.bound());
  setenv("PULSE_SERVER", ("unix:" + (dir / "native").string()).c_str(), 1);
  auto probed = probe_system_audio_permission();
  ASSERT_FALSE(probed.has_value());
  EXPECT_EQ(probed.error(), kSoundServerNotRunning);
  EXPECT_EQ(socket.connections(), 1);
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
