// A process killed with SIGKILL while it removes a deleted account's local data, again and again at
// random points: the other accounts' data is never touched, sessions.json always reads, and the
// next start finishes the clean-up and records it in the receipt.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "account_fixture.hpp"
#include "platform/deletions.hpp"
#include "records/account_records.hpp"

namespace tolvek::platform::test {
namespace {

struct Runner {
  pid_t pid = -1;
  int out = -1;
};

Runner start_runner(const char* owner) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(TOLVEK_LOCAL_CLEANUP_RUNNER, TOLVEK_LOCAL_CLEANUP_RUNNER, owner, nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Reads until the line arrives; false on an early end or after a minute.
bool wait_for_line(int fd, std::string_view line, std::string& seen) {
  while (seen.find(std::string(line) + "\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60'000) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

class LocalCleanupKillTest : public AccountTest {
 protected:
  // Hundreds of sessions with notes and hundreds of files, so that a run takes a while.
  void seed_round() {
    for (const char* name : {"sessions.json", "sessions.journal", "sessions-selection.json"}) stdfs::remove(data_ / name);
    for (const char* dir : {"transcripts", "cloud-actions"}) stdfs::remove_all(data_ / dir);
    stdfs::remove(data_ / (std::string("deleted-account-") + kAccountA));
    store::forget_sessions_cache();
    std::vector<records::StoredSession> sessions;
    for (int i = 0; i < 300; ++i) {
      const char* owner = i % 3 == 0 ? kAccountA : i % 3 == 1 ? kAccountB : nullptr;
      auto s = stored_session("s" + std::to_string(i), owner ? std::optional<std::string>(owner) : std::nullopt);
      s.text = std::string(4000, static_cast<char>('a' + i % 26));
      sessions.push_back(std::move(s));
    }
    seed_sessions(std::move(sessions), "s0");
    for (int i = 0; i < 300; ++i) {
      const std::string file = base::to_string(base::new_uuid_v4().value());
      write_file(data_ / "transcripts" / kAccountA / (file + ".jsonl"), std::string(512, 't'));
      write_file(data_ / "cloud-actions" / kAccountA / "results" / (file + ".json"), "{}");
      if (i % 10 == 0) {
        write_file(data_ / "transcripts" / kAccountB / (file + ".jsonl"), "{}\n");
        write_file(data_ / "cloud-actions" / kAccountB / "results" / (file + ".json"), "{}");
      }
    }
    store::forget_sessions_cache();
  }
  std::vector<std::string> expected_rest() const {
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i)
      if (i % 3 != 0) ids.push_back("s" + std::to_string(i));
    return ids;
  }
  std::size_t files_in(const stdfs::path& dir) {
    if (!stdfs::exists(dir)) return 0;
    std::size_t n = 0;
    for (const auto& entry : stdfs::recursive_directory_iterator(dir)) n += entry.is_regular_file();
    return n;
  }
  void expect_others_untouched() {
    store::forget_sessions_cache();
    auto state = stored_sessions();
    ASSERT_TRUE(state);
    std::vector<std::string> others;
    for (const auto& s : state->sessions)
      if (s.owner_user_id != kAccountA) others.push_back(s.id);
    EXPECT_EQ(others, expected_rest());
    EXPECT_EQ(files_in(data_ / "transcripts" / kAccountB), 30u);
    EXPECT_EQ(files_in(data_ / "cloud-actions" / kAccountB), 30u);
  }
  std::optional<records::Receipt> receipt() {
    auto text = credential(std::string(kAccountDeletionEntry));
    if (!text) return std::nullopt;
    auto parsed = records::receipt_parse(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
  }
};

TEST_F(LocalCleanupKillTest, AKilledCleanUpIsFinishedByTheNextStart) {
  std::mt19937 rng(4711);
  // One undisturbed run tells how long a run takes here.
  seed_round();
  Runner whole = start_runner(kAccountA);
  ASSERT_GT(whole.pid, 0);
  std::string seen;
  ASSERT_TRUE(wait_for_line(whole.out, "ready", seen));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_for_line(whole.out, "done", seen)) << seen;
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  int status = 0;
  ::waitpid(whole.pid, &status, 0);
  ::close(whole.out);

  const records::Receipt pending{base::new_uuid_v4().value(), base::parse_uuid(kAccountA).value(), std::string(64, 'c'),
                                 true, false, 1'760'000'000};
  int finished_by_start = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    seed_round();
    Runner runner = start_runner(kAccountA);
    ASSERT_GT(runner.pid, 0);
    std::string lines;
    ASSERT_TRUE(wait_for_line(runner.out, "ready", lines));
    std::uniform_int_distribution<long> at(0, took.count() + took.count() / 5);
    ::usleep(static_cast<useconds_t>(at(rng)));
    ::kill(runner.pid, SIGKILL);
    ::waitpid(runner.pid, &status, 0);
    ::close(runner.out);
    expect_others_untouched();

    // The next start, with the receipt the status check had saved before the clean-up began.
    set_credential(std::string(kAccountDeletionEntry), records::receipt_to_json(pending));
    store::forget_sessions_cache();
    if (!stdfs::exists(data_ / (std::string("deleted-account-") + kAccountA))) {
      // Killed before anything was written: the start leaves it to the next status check.
      auto body = [](desktop::App& app) -> boost::asio::awaitable<Result<bool>> {
        co_await finish_interrupted_local_cleanup(app);
        co_return true;
      };
      ASSERT_TRUE(run(body(app_)));
      EXPECT_EQ(receipt(), pending);
      EXPECT_EQ(files_in(data_ / "transcripts" / kAccountA), 300u);
      continue;
    }
    ASSERT_TRUE(register_platform_handles(app_));
    ASSERT_TRUE(eventually([&] {
      auto now = receipt();
      return now && now->local_cleaned;
    }));
    // The finishing task lets the session lock go as it ends.
    ASSERT_TRUE(eventually([&] { return store_->session_lock.try_write().has_value(); }));
    ++finished_by_start;
    store::forget_sessions_cache();
    auto state = stored_sessions();
    ASSERT_TRUE(state);
    EXPECT_EQ(ids_of(*state), expected_rest());
    EXPECT_FALSE(owner_files_present(kAccountA));
    expect_others_untouched();
  }
  EXPECT_GT(finished_by_start, 0);
}

}  // namespace
}  // namespace tolvek::platform::test
