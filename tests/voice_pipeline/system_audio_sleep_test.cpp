// The system's sleep, announced by logind on the system bus, ends the capture; the same announcement
// from anybody else on the bus does not. The system bus here is a private one owned by the test.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "capture_collector.hpp"
#include "support/sound_server.hpp"
#include "voice/pipeline/system_audio_capture.hpp"

extern char** environ;

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;

// A message bus of our own, given to the process as its system bus.
class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    address_ = "unix:path=" + (dir_ / "system_bus_socket").string();
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSystemBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // A connection to it, waiting (bounded) for the bus to come up; null when it does not.
  GDBusConnection* connect() {
    for (int i = 0; pid_ > 0 && i < 200; ++i) {
      GDBusConnection* c = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (c) return c;
      std::this_thread::sleep_for(100ms);
    }
    return nullptr;
  }

 private:
  tolvek::test::TempDir dir_{"system-bus"};
  std::string address_;
  pid_t pid_ = -1;
};

bool own_name(GDBusConnection* c, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // the primary owner
}

void announce(GDBusConnection* c, bool going_to_sleep) {
  g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", going_to_sleep ? TRUE : FALSE), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

TEST(SystemAudioSleepTest, OnlyLogindsSleepAnnouncementEndsTheCapture) {
  PrivateSystemBus bus;
  GDBusConnection* logind = bus.connect();
  GDBusConnection* impostor = bus.connect();
  ASSERT_TRUE(logind && impostor) << "the private system bus did not start";
  ASSERT_TRUE(own_name(logind, "org.freedesktop.login1"));

  tolvek::test::PrivateSoundServer server;
  ASSERT_TRUE(server.ready());
  ASSERT_TRUE(server.load_null_sink("speakers"));
  ASSERT_TRUE(server.set_default_sink("speakers"));
  auto [sink, source] = create_capture_link();
  std::optional<test::CaptureCollector> collector(std::in_place, std::move(source));
  auto capture = spawn_system_audio_capture(std::move(sink));
  ASSERT_TRUE(capture.has_value()) << capture.error();

  // A wake-up announcement reopens the stream: once one has, the capture is listening on the bus (an
  // announcement made before its subscription had reached the bus is lost, so a few are tried).
  auto reopened_to = [&](std::uint64_t id) {
    return collector->wait_for([&](const auto& p) { return !p.empty() && p.back().stream_id >= id; }, 4s);
  };
  bool listening = false;
  for (int i = 0; i < 5 && !listening; ++i) {
    announce(logind, false);
    listening = reopened_to(2);
  }
  ASSERT_TRUE(listening);
  const auto stream = collector->packets().back().stream_id;

  announce(impostor, true);
  announce(logind, false);
  ASSERT_TRUE(collector->wait_for([&](const auto& p) { return !p.empty() && p.back().stream_id > stream; }));
  EXPECT_FALSE(collector->error()) << *collector->error();

  announce(logind, true);
  ASSERT_TRUE(collector->wait_for_error());
  EXPECT_EQ(collector->error(), std::string(kSystemSleep));
  capture->reset();
  collector.reset();
  g_object_unref(impostor);
  g_object_unref(logind);
}

}  // namespace
}  // namespace tolvek::voice
