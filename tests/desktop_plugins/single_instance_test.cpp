#include "desktop/plugins/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvek::desktop {
namespace {

struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<InstanceArgs> received;

  InstanceHandler handler() {
    return [this](InstanceArgs args) {
      std::lock_guard lock(mutex);
      received.push_back(std::move(args));
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return received.size() >= count; });
  }
};

// The instance folder itself does not exist yet: the first start makes it, private to the user.
struct InstanceDir {
  explicit InstanceDir(std::string_view name) : root(name), dir(root / "instance") {}
  test::TempDir root;
  std::filesystem::path dir;
};

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  const InstanceDir instance("si");
  const std::filesystem::path& dir = instance.dir;
  Inbox inbox;
  auto first = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary());
  struct stat info{};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  Inbox unused;
  const InstanceArgs second_args{{"tolvek", "tolvek://auth/callback?code=1&state=2", "--x"}, "/home/u"};
  auto second = acquire_single_instance(dir, second_args, unused.handler());
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->primary());
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args, second_args.args);
  EXPECT_EQ(inbox.received[0].cwd, "/home/u");

  // Garbage on the socket is ignored and later hand-overs still arrive.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "instance.sock").c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::write(fd, "not json", 8), 8);
    ::close(fd);
  }
  ASSERT_TRUE(acquire_single_instance(dir, {{"tolvek", "again"}, "/"}, unused.handler()));
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.received[1].args, (std::vector<std::string>{"tolvek", "again"}));
  EXPECT_TRUE(unused.received.empty());

  // When the first instance goes, the next start becomes the first, despite the socket left behind.
  first->server.reset();
  auto next = acquire_single_instance(dir, {{"tolvek"}, "/"}, unused.handler());
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->primary());
}

// A start whose arguments are more than the running instance takes is refused at once, with a
// message that says so; nothing reaches the running instance, and a normal start still does.
TEST(SingleInstance, AnOversizedHandOverIsRefusedRatherThanRetried) {
  const InstanceDir instance("si-big");
  Inbox inbox;
  auto first = acquire_single_instance(instance.dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first) << first.error();
  const std::string link = "tolvek://auth/callback?code=" + std::string(70'000 - 28, 'c');
  auto big = acquire_single_instance(instance.dir, {{"tolvek", link}, "/"}, nullptr);
  ASSERT_TRUE(big) << big.error();
  EXPECT_FALSE(big->primary());
  EXPECT_NE(big->refused.find("already running"), std::string::npos) << big->refused;
  EXPECT_NE(big->refused.find("65536 bytes"), std::string::npos) << big->refused;

  // Just under the limit still goes through.
  const std::string fits(max_hand_over_bytes - 64, 'a');
  auto normal = acquire_single_instance(instance.dir, {{"tolvek", fits}, "/"}, nullptr);
  ASSERT_TRUE(normal) << normal.error();
  EXPECT_TRUE(normal->refused.empty());
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received.size(), 1u);
  EXPECT_EQ(inbox.received[0].args.at(1), fits);

  // With no instance running, the same start is the first one.
  first->server.reset();
  auto alone = acquire_single_instance(instance.dir, {{"tolvek", link}, "/"}, nullptr);
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_TRUE(alone->primary());
}

// A raw connection to the running instance's socket, as a start that stalls would hold it.
int connect_raw(const std::filesystem::path& dir) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (dir / "instance.sock").c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The server has closed the connection (its end reads as finished).
bool closed_by_server(int fd) {
  pollfd wait{fd, POLLIN, 0};
  if (::poll(&wait, 1, 0) <= 0) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0 || (wait.revents & (POLLHUP | POLLERR)) != 0;
}

TEST(SingleInstance, AStalledStartDoesNotHoldUpTheHandOverOfAnother) {
  const InstanceDir instance("si-stalled");
  const std::filesystem::path& dir = instance.dir;
  Inbox inbox;
  auto first = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && first->primary());
  // One start has connected and sent the first byte of its message, then stalls.
  const int stalled = connect_raw(dir);
  ASSERT_GE(stalled, 0);
  ASSERT_EQ(::write(stalled, "{", 1), 1);

  ASSERT_TRUE(acquire_single_instance(dir, {{"tolvek", "second"}, "/"}, nullptr));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args, (std::vector<std::string>{"tolvek", "second"}));
  // Served beside the stalled one, not after the server gave up on it.
  EXPECT_FALSE(closed_by_server(stalled));
  ::close(stalled);
}

TEST(SingleInstance, AStartThatKeepsTricklingIsCutOffAndLaterStartsStillArrive) {
  const InstanceDir instance("si-trickle");
  const std::filesystem::path& dir = instance.dir;
  Inbox inbox;
  auto first = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && first->primary());
  const int trickling = connect_raw(dir);
  ASSERT_GE(trickling, 0);
  // A byte at a time, never finishing: the server ends the connection after its overall limit of a
  // few seconds, long before this loop would give up.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool cut = false;
  while (!cut && std::chrono::steady_clock::now() < give_up) {
    cut = ::send(trickling, " ", 1, MSG_NOSIGNAL) != 1 || closed_by_server(trickling);
    ::usleep(100 * 1000);
  }
  ::close(trickling);
  EXPECT_TRUE(cut) << "the trickling connection was never ended";
  EXPECT_TRUE(inbox.received.empty());
  ASSERT_TRUE(acquire_single_instance(dir, {{"tolvek", "after"}, "/"}, nullptr));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args, (std::vector<std::string>{"tolvek", "after"}));
}

TEST(SingleInstance, AStartWhileTheRunningOneIsLeavingWaitsAndBecomesTheFirst) {
  const InstanceDir instance("si-leaving");
  const std::filesystem::path& dir = instance.dir;
  Inbox inbox;
  auto first = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && first->primary());
  stop_handing_over(*first->server);
  // The leaving instance still holds the lock for a moment, then ends.
  std::thread leaving([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first->server.reset();
  });
  auto next = acquire_single_instance(dir, {{"tolvek", "next"}, "/"}, inbox.handler());
  leaving.join();
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->primary()) << "the start handed over to an instance that was leaving";
  EXPECT_TRUE(inbox.received.empty());
  // And it now takes the later starts itself.
  ASSERT_TRUE(acquire_single_instance(dir, {{"tolvek", "third"}, "/"}, nullptr));
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.received[0].args, (std::vector<std::string>{"tolvek", "third"}));
}

TEST(SingleInstance, HandOverFromAnotherProcess) {
  const InstanceDir instance("si-process");
  const std::filesystem::path& dir = instance.dir;
  Inbox inbox;
  auto first = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(first && first->primary());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto role = acquire_single_instance(dir, {{"tolvek", "tolvek://auth/callback?code=9"}, "/tmp"}, nullptr);
    ::_exit(role && !role->primary() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(forwardable_deep_links(inbox.received[0].args), std::vector<std::string>{"tolvek://auth/callback?code=9"});
  EXPECT_EQ(inbox.received[0].cwd, "/tmp");
}

TEST(SingleInstance, OpenDirectoryIsMadePrivate) {
  const InstanceDir instance("si-open");
  const std::filesystem::path& dir = instance.dir;
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  Inbox inbox;
  auto role = acquire_single_instance(dir, {{"tolvek"}, "/"}, inbox.handler());
  ASSERT_TRUE(role) << role.error();
  struct stat info{};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SingleInstance, OnlyTheExpectedDeepLinksAreForwarded) {
  const std::vector<std::string> args = {
      "tolvek://auth/callback",          // argv[0] is never a link
      "tolvek://auth/callback?code=abc&state=xyz",
      "tolvek://auth/callback",
      "tolvek://auth/callbackx",
      "tolvek://auth/callback/../../x",
      "tolvek://settings?open=1",
      "tolvek://auth/callback?code=a b",
      "tolvek://auth/callback?code=a#frag",
      "https://auth/callback",
      "--flag",
  };
  EXPECT_EQ(forwardable_deep_links(args),
            (std::vector<std::string>{"tolvek://auth/callback?code=abc&state=xyz", "tolvek://auth/callback"}));
  EXPECT_FALSE(is_expected_deep_link("tolvek://auth/callback?" + std::string(5000, 'a')));
}

TEST(SingleInstance, DeepLinkHandlerEntry) {
  const std::string text = deep_link_desktop_file_text("/usr/bin/tolvek");
  EXPECT_NE(text.find("Exec=\"/usr/bin/tolvek\" %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/tolvek;\n"), std::string::npos);
  ASSERT_TRUE(install_deep_link_handler("app.tolvek.desktop", "/usr/bin/tolvek"));
  const char* data = std::getenv("XDG_DATA_HOME");
  ASSERT_TRUE(data);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(data) / "applications" / "app.tolvek.desktop.desktop"));
}

}  // namespace
}  // namespace tolvek::desktop
