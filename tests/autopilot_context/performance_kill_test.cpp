// A writer killed with SIGKILL in the middle of its appends loses at most its last line; every
// other record stays readable, and the next writer's records are never merged into a torn line.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "autopilot/performance/performance_log.hpp"
#include "base/fs.hpp"
#include "json/writer.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

pid_t start_writer(const std::filesystem::path& path, std::size_t payload, int round) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string size = std::to_string(payload);
    const std::string number = std::to_string(round);
    ::execl(TOLVEK_APPEND_LOOP_PROGRAM, TOLVEK_APPEND_LOOP_PROGRAM, path.c_str(), size.c_str(), number.c_str(),
            nullptr);
    ::_exit(127);
  }
  return pid;
}

TEST(PerformanceLogKill, KilledWritersLoseAtMostTheirLastLine) {
  test::TempDir dir;
  const auto path = dir.path() / "ai-performance.jsonl";
  std::mt19937 random(12345);
  std::size_t previous = 0;
  std::string previous_first;
  for (int round = 0; round < 25; ++round) {
    // Large records make a write more likely to be cut; the size limit empties the file now and then.
    const std::size_t payload = 20000 + random() % 1000000;
    const pid_t pid = start_writer(path, payload, round);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own: " << status;

    if (!std::filesystem::exists(path)) continue;  // killed before its first line
    auto text = base::read_text_file(base::posix_file_system(), path);
    ASSERT_TRUE(text);
    const auto records = read_performance_records(path);
    std::size_t lines = 0;
    for (char c : *text) lines += c == '\n' ? 1 : 0;
    if (!text->empty() && text->back() != '\n') ++lines;
    // At most one torn line per killed writer; every other line is a whole record.
    EXPECT_LE(lines - records.size(), static_cast<std::size_t>(round) + 1);
    // Unless the size rule emptied the file (its first record changed), no record is ever lost.
    std::string first;
    if (!records.empty()) first = json::serialize(records[0].at("round")) + "/" + json::serialize(records[0].at("seq"));
    if (first == previous_first) {
      EXPECT_GE(records.size(), previous);
    }
    previous_first = first;
    previous = records.size();
  }
  // A final ordinary append after all the kills is whole and readable.
  ASSERT_TRUE(write_performance_event(path, {{"eventType", "after"}}));
  const auto records = read_performance_records(path);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("eventType"), "after");
}

}  // namespace
}  // namespace tolvek::autopilot
