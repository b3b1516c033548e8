/*
 * Checks a log that holds one JSON object per line, from the plain file append up to the object
 * that stamps records and hands them to a scheduler. With an inline scheduler a line can be read
 * back as soon as record() returns; with the blocking pool the test has to poll. Files are read
 * back as raw bytes where spacing and member order matter, or as parsed records, where a line that
 * isn't valid JSON is skipped. Nothing reaches disk until a location is set.
 */
#include "autopilot/performance/performance_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "json/writer.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

std::string read_all(const std::filesystem::path& path) {
  // The result is dereferenced without a check, so the file must exist and be readable before this
  // is called.
  return *base::read_text_file(base::posix_file_system(), path);
}

PerformanceLog inline_log() {
  // The job runs inside record() on the calling thread, so the line can be checked right after
  // that call.
  return PerformanceLog({4242, "1.2.3", "release"}, [](std::function<void()> job) { job(); });
}

// The size is tested before the write: a file already at the limit is emptied first, while one
// byte less still gets an append and may end up above the limit.
TEST(PerformanceLogFile, EmptiedAtTheSizeLimit) {
  test::TempDir dir;
  const auto path = dir.path() / "ai-performance.jsonl";
  for (std::uint64_t size : {kPerformanceLogLimitBytes, kPerformanceLogLimitBytes - 1}) {
    // The filler and its newline make exactly size bytes. Without the newline the writer would
    // close the line itself, and the sum below would be off by one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size - 1, 'x') << '\n';
    ASSERT_TRUE(write_performance_event(path, {{"eventType", "probe"}}));
    const std::string text = read_all(path);
    if (size == kPerformanceLogLimitBytes) {
      EXPECT_EQ(text, "{\"eventType\":\"probe\"}\n");
    } else {
      // The record has 21 characters; its newline makes 22.
      EXPECT_EQ(text.size(), size + 22);
      EXPECT_TRUE(text.ends_with("x\n{\"eventType\":\"probe\"}\n"));
    }
  }
}

TEST(PerformanceLogFile, CreatesTheFileAndReportsAMissingDirectory) {
  test::TempDir dir;
  const auto path = dir.path() / "new.jsonl";
  ASSERT_TRUE(write_performance_event(path, {{"a", 1}}));
  EXPECT_EQ(read_all(path), "{\"a\":1}\n");
  const auto failed = write_performance_event(dir.path() / "no-such-dir" / "x.jsonl", {{"a", 1}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No such file or directory"), std::string::npos);
}

TEST(PerformanceLogFile, TornLastLineDoesNotSwallowTheNextRecord) {
  test::TempDir dir;
  const auto path = dir.path() / "ai-performance.jsonl";
  // The second line stops inside a string with no newline. The writer ends it before appending, so
  // the reader finds three lines and returns the two that parse.
  std::ofstream(path, std::ios::binary) << "{\"eventType\":\"whole\"}\n{\"eventType\":\"to";
  ASSERT_TRUE(write_performance_event(path, {{"eventType", "next"}}));
  EXPECT_EQ(read_all(path), "{\"eventType\":\"whole\"}\n{\"eventType\":\"to\n{\"eventType\":\"next\"}\n");
  const auto records = read_performance_records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("eventType"), "whole");
  EXPECT_EQ(records[1].at("eventType"), "next");
}

TEST(PerformanceLogRecords, WriterMembersAndFailureRule) {
  test::TempDir dir;
  PerformanceLog log = inline_log();
  log.record({{"eventType", "before"}});  // no location yet: no line
  ASSERT_TRUE(log.set_location(dir.path() / "log.jsonl"));
  // The first location stays in force, and the refused path isn't even created.
  EXPECT_FALSE(log.set_location(dir.path() / "other.jsonl"));
  // The record's own appVersion is overwritten where it stands, between eventType and outcome.
  // processId and buildMode, which it lacks, are added at the end.
  log.record({{"schemaVersion", 1}, {"eventType", "ai_request"}, {"appVersion", "old"}, {"outcome", "timeout"}});
  EXPECT_EQ(read_all(dir.path() / "log.jsonl"),
            "{\"schemaVersion\":1,\"eventType\":\"ai_request\",\"appVersion\":\"1.2.3\",\"outcome\":\"timeout\","
            "\"processId\":4242,\"buildMode\":\"release\"}\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.jsonl"));

  // Numbers don't count as failures here: status 500 beside outcome "success" is none, nor is
  // outcome 3.
  const std::pair<boost::json::object, bool> cases[] = {
      {{{"outcome", "success"}}, false},      {{{"outcome", "timeout"}}, true},
      {{{"status", "ok"}}, false},            {{{"status", "error"}}, true},
      {{{"status", 500}, {"outcome", "success"}}, false}, {{{"outcome", 3}}, false},
      {{}, false},
  };
  for (const auto& [record, failure] : cases)
    EXPECT_EQ(performance_record_is_failure(record), failure) << json::serialize(boost::json::value(record));
}

TEST(PerformanceLogRecords, TelemetryForEveryRecordAndReportsForFailures) {
  test::TempDir dir;
  std::vector<boost::json::object> telemetry, failures;
  PerformanceLog log({7, "9.9", "release"}, [](std::function<void()> job) { job(); },
                     {[&](const boost::json::object& r) { telemetry.push_back(r); },
                      [&](const boost::json::object& r) { failures.push_back(r); }});
  log.record({{"eventType", "ai_request"}, {"outcome", "timeout"}});  // before the file is set
  log.set_location(dir.path() / "log.jsonl");
  log.record({{"eventType", "ai_request"}, {"outcome", "success"}, {"status", 200}});
  log.record({{"eventType", "capture_ocr"}, {"status", "error"}});
  // The sinks don't wait for a location. The first record reaches both of them but not the file,
  // which gives 3 telemetry records, 2 failures and 2 lines on disk.
  ASSERT_EQ(telemetry.size(), 3u);
  EXPECT_EQ(telemetry[0].at("processId"), 7);
  EXPECT_EQ(telemetry[1].at("appVersion"), "9.9");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].at("outcome"), "timeout");
  EXPECT_EQ(failures[1].at("eventType"), "capture_ocr");
  EXPECT_EQ(read_performance_records(dir.path() / "log.jsonl").size(), 2u);
}

TEST(PerformanceLogRecords, SetUpWritesTheInitialRecord) {
  test::TempDir dir;
  PerformanceLog log = inline_log();
  const auto data = dir.path() / "deep" / "data";
  const auto path = init_performance_log(log, data);
  // The log is a local object, so the installed pointer is cleared before ASSERT_TRUE, which
  // leaves the test early when it fails.
  install_performance_log(nullptr);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, data / "ai-performance.jsonl");
  const auto records = read_performance_records(*path);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("eventType"), "telemetry_initialized");
  std::vector<std::string> keys;
  for (const auto& member : records[0]) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "eventType", "timestampUnixMs", "processId",
                                             "appVersion", "buildMode"}));
  // A file in place of the directory fails the set-up.
  std::ofstream(dir.path() / "plain") << "x";
  PerformanceLog other = inline_log();
  EXPECT_FALSE(init_performance_log(other, dir.path() / "plain" / "sub"));
  install_performance_log(nullptr);
}

TEST(PerformanceLogRecords, BlockingPoolWritesTheLines) {
  test::TempDir dir;
  runtime::Runtime rt;
  PerformanceLog log({1, "v", "debug"}, blocking_scheduler(rt.blocking_executor()), {});
  log.set_location(dir.path() / "pool.jsonl");
  for (int i = 0; i < 20; ++i) log.record({{"i", i}});
  // The records arrive asynchronously; wait for all of them.
  for (int spin = 0; spin < 2000 && read_performance_records(dir.path() / "pool.jsonl").size() < 20; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait gives up after 2000 sleeps of 5 ms, about 10 seconds, so missing lines show up as a
  // failure here and not as a hang.
  EXPECT_EQ(read_performance_records(dir.path() / "pool.jsonl").size(), 20u);
}

// The inline scheduler makes the 8 threads append for themselves, so writes can overlap. Mixed
// lines would not parse, so 8 * 50 = 400 records means 400 whole lines. The payloads alone come to
// 1.2 MB; larger numbers could reach the size limit, where emptying the file would lower the
// count.
TEST(PerformanceLogRecords, ConcurrentRecordsAreWholeLines) {
  test::TempDir dir;
  std::vector<std::thread> pool;
  PerformanceLog log({1, "v", "debug"}, [&](std::function<void()> job) { job(); });
  log.set_location(dir.path() / "log.jsonl");
  const std::string payload(3000, 'p');
  for (int t = 0; t < 8; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log.record({{"thread", t}, {"i", i}, {"payload", payload}});
    });
  for (auto& th : pool) th.join();
  const auto records = read_performance_records(dir.path() / "log.jsonl");
  EXPECT_EQ(records.size(), 400u);
}

}  // namespace
}  // namespace tolvek::autopilot
