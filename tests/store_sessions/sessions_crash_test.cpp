// A writer process killed with SIGKILL at random points of its batches, again and again: every batch
// it acknowledged must be found by the next reader, and nothing it acknowledged as deleted.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "store/sessions/sessions_persistence.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

class SessionsCrashTest : public SessionsDirTest {};

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start_writer(const stdfs::path& dir, long first) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::string first_text = std::to_string(first);
    ::execl(TOLVEK_SESSIONS_WRITER, TOLVEK_SESSIONS_WRITER, dir.c_str(), first_text.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads acknowledgements until `wanted` more have arrived; false on a time-out or an early end.
bool read_acks(Child& child, std::size_t wanted, std::set<long>& acked, std::string& pending) {
  std::size_t got = 0;
  while (got < wanted) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return false;
    char buffer[256];
    ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t feed;
    while ((feed = pending.find('\n')) != std::string::npos) {
      acked.insert(std::stol(pending.substr(4, feed - 4)));
      pending.erase(0, feed + 1);
      ++got;
    }
  }
  return true;
}

TEST_F(SessionsCrashTest, KilledWriterNeverLosesAnAcknowledgedBatch) {
  std::mt19937 rng(4242);
  std::set<long> acked;
  std::set<long> in_flight_batches;
  long next = 1;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Child child = start_writer(dir_, next);
    ASSERT_GT(child.pid, 0);
    std::string pending;
    bool ok = read_acks(child, 1 + rng() % 12, acked, pending);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    // Acknowledgements already in the pipe count too: the batch was stored before it was written.
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.out, buffer, sizeof buffer)) > 0) pending.append(buffer, static_cast<std::size_t>(n));
    ::close(child.out);
    for (std::size_t feed; (feed = pending.find('\n')) != std::string::npos; pending.erase(0, feed + 1)) {
      acked.insert(std::stol(pending.substr(4, feed - 4)));
    }
    ASSERT_TRUE(ok) << "the writer stopped acknowledging";
    const long last = *acked.rbegin();
    const long in_flight = last + 1;  // may or may not have been stored
    in_flight_batches.insert(in_flight);

    forget_sessions_cache();
    testing::internal::CaptureStderr();
    auto loaded = sessions_store_load_with_selection(services());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "no state" : loaded.error());
    std::set<std::string> present;
    for (const auto& s : (*loaded)->sessions) present.insert(s.id);
    for (long i : acked) {
      long deleter = i + 3;
      bool deleted_for_sure = deleter % 5 == 0 && acked.contains(deleter);
      bool maybe_deleted = deleter % 5 == 0 && in_flight_batches.contains(deleter);
      const std::string id = "k" + std::to_string(i);
      if (deleted_for_sure) {
        EXPECT_FALSE(present.contains(id)) << id;
      } else if (!maybe_deleted) {
        EXPECT_TRUE(present.contains(id)) << id;
      }
    }
    next = in_flight + 1;
  }
  EXPECT_GT(acked.size(), 12u);
}

}  // namespace
}  // namespace tolvek::store::test
