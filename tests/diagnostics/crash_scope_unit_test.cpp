// The two ways the application keeps its crash reporter informed, each on its own: the queue of
// scope messages on a channel whose reader lags, stops or goes, and the registry of held secrets
// that the reporter reads out of the application's memory.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/crash_channel.hpp"
#include "diagnostics/scope_queue.hpp"
#include "diagnostics/secret_pieces.hpp"
#include "diagnostics/secret_registry.hpp"

namespace tolvek::diagnostics {
namespace {

struct Channel {
  int ends[2] = {-1, -1};
  Channel() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0); }
  ~Channel() {
    for (int fd : ends)
      if (fd >= 0) close(fd);
  }
  void close_reader() {
    close(ends[1]);
    ends[1] = -1;
  }
};

struct Received {
  ScopeMessage kind;
  std::uint64_t number;
  std::string text;
};

// Reads what arrives until the message numbered `last` has come (or the limit passes).
std::vector<Received> read_until(int fd, std::uint64_t last, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<Received> out;
  char buffer[max_scope_message + 1];
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (out.empty() || out.back().number < last) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return out;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < static_cast<ssize_t>(kScopeHeaderBytes)) return out;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < kScopeNumberBytes; ++i)
      number |= std::uint64_t{static_cast<unsigned char>(buffer[1 + i])} << (8 * i);
    out.push_back({static_cast<ScopeMessage>(buffer[0]), number,
                   std::string(buffer + kScopeHeaderBytes, static_cast<std::size_t>(n) - kScopeHeaderBytes)});
  }
  return out;
}

// More than the channel holds, queued while nobody reads: none waits, each of the newest up to the
// bound arrives once and in order once the reader reads, the rest are counted, and of the state
// messages only the latest of a kind is sent.
TEST(ScopeQueue, QueuesPastAFullChannelAndKeepsTheNewestUpToItsBound) {
  constexpr std::size_t kBound = 1000, kPushed = 3000;
  Channel channel;
  ScopeQueue queue(channel.ends[0], {.breadcrumbs = kBound});
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kPushed; ++i) {
    queue.push(ScopeMessage::breadcrumb, fmt::format("{{\"message\":\"crumb {:05}\",\"padding\":\"{}\"}}", i, std::string(200, 'x')));
    if (i % 1000 == 0) queue.push(ScopeMessage::user, fmt::format("user {}", i));
  }
  // Nothing waited for the reader (a loose bound: only a wait for the reader could take this long).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(queue.last_queued().load(), kPushed + 3);

  const std::vector<Received> got = read_until(channel.ends[1], queue.last_queued().load());
  std::vector<std::size_t> crumbs;
  std::vector<std::string> users;
  std::uint64_t previous = 0;
  for (const Received& message : got) {
    EXPECT_GT(message.number, previous);
    previous = message.number;
    if (message.kind == ScopeMessage::user) users.push_back(message.text);
    if (message.kind == ScopeMessage::breadcrumb) crumbs.push_back(std::stoul(message.text.substr(18, 5)));
  }
  ASSERT_FALSE(crumbs.empty());
  EXPECT_TRUE(std::is_sorted(crumbs.begin(), crumbs.end()));
  EXPECT_EQ(std::set<std::size_t>(crumbs.begin(), crumbs.end()).size(), crumbs.size()) << "a breadcrumb came twice";
  // The newest ones, up to the bound, all came.
  for (std::size_t i = kPushed - kBound; i < kPushed; ++i)
    EXPECT_TRUE(std::binary_search(crumbs.begin(), crumbs.end(), i)) << i;
  EXPECT_EQ(crumbs.size() + queue.dropped_breadcrumbs(), kPushed);
  ASSERT_FALSE(users.empty());
  EXPECT_EQ(users.back(), "user 2000");
  EXPECT_FALSE(queue.reporter_gone());
}

// A reader that is gone: nothing waits, and what is queued afterwards is dropped and counted.
TEST(ScopeQueue, DropsAndCountsOnceTheReaderIsGone) {
  Channel channel;
  ScopeQueue queue(channel.ends[0]);
  channel.close_reader();
  queue.push(ScopeMessage::breadcrumb, "{\"message\":\"first\"}");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!queue.reporter_gone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the sender's discovery gives nothing to wait on
  ASSERT_TRUE(queue.reporter_gone());
  for (int i = 0; i < 5; ++i) queue.push(ScopeMessage::breadcrumb, "{\"message\":\"later\"}");
  queue.push(ScopeMessage::user, "someone");
  EXPECT_EQ(queue.dropped_breadcrumbs(), 6u);
}

std::set<std::string> registry_now() {
  const auto texts = read_secret_registry(getpid(), secret_registry_address());
  return {texts.begin(), texts.end()};
}

TEST(SecretRegistry, HoldsEachTextOnceUntilItIsDropped) {
  const std::string first = "registry-first-secret-0001", second = "registry-second-secret-0002";
  registry_hold_secret(first);
  registry_hold_secret(second);
  registry_hold_secret(first);
  EXPECT_EQ(registry_now(), (std::set<std::string>{first, second}));
  registry_drop_secret(first);
  EXPECT_EQ(registry_now(), (std::set<std::string>{second}));
  registry_drop_secret("never-held-secret-text");
  registry_drop_secret(second);
  EXPECT_TRUE(registry_now().empty());
  // Cleared when no reporter will read it: every text goes, and the chain takes new ones again.
  registry_hold_secret(first);
  registry_hold_secret(second);
  registry_clear();
  EXPECT_TRUE(registry_now().empty());
  registry_hold_secret(second);
  EXPECT_EQ(registry_now(), (std::set<std::string>{second}));
  registry_drop_secret(second);
  // Anything that is not a chain gives nothing.
  const std::uint64_t not_a_chain = reinterpret_cast<std::uintptr_t>(&first);
  EXPECT_TRUE(read_secret_registry(getpid(), not_a_chain).empty());
  EXPECT_TRUE(read_secret_registry(getpid(), 0).empty());
}

TEST(SecretPieces, FilteredTextsLoseEveryPieceOfASecret) {
  const SecretPieces pieces({"Kd83hQmz04LpXv7R", "caf\xc3\xa9-secret-text"});
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"key Kd83hQmz04LpXv7R in use", "key [Filtered] in use"},
      {"cut Kd83hQmz04L", "cut [Filtered]"},                  // a piece of 11 bytes
      {"short Kd83hQm ok", "short Kd83hQm ok"},               // 7 bytes are no piece
      {"twice Kd83hQmzKd83hQmz", "twice [Filtered]"},         // touching pieces make one run
      {"a \xc2\xa9-secret b", "a [Filtered] b"},               // the piece starts inside a character: it goes whole
      {"nothing here", "nothing here"},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces.filtered(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tolvek::diagnostics
