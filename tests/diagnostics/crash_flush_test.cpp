// What a flush does with what it could not deliver, against the fake ingestion service: a failure
// that may pass later keeps every report for the next flush, in order, each delivered once; a
// refusal for good is never sent again; the queue's cap drops the oldest first and counts them.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/report_client.hpp"
#include "diagnostics/telemetry.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;
using test::IngestionAnswer;

CrashClientGuard client_for(const test::FakeIngestion& ingestion) {
  CrashClientSettings settings;
  settings.dsn = ingestion.dsn();
  settings.release = "tolvek@0.3.17";
  settings.send_interval = std::chrono::milliseconds(0);  // only the test's flushes send
  static char name[] = "crash_flush_test";
  static char* argv[] = {name, nullptr};
  return crash_client_options(settings, 1, argv);
}

// The messages of the reports among these envelopes, in order, and whether a session update is there.
struct Seen {
  std::vector<std::string> reports;
  std::size_t sessions = 0;
};
Seen seen(const std::vector<test::StoredEnvelope>& envelopes) {
  Seen out;
  for (const auto& envelope : envelopes) {
    if (const auto* event = envelope.item("event"))
      out.reports.emplace_back(json::parse(event->payload).at("message").at("formatted").as_string());
    if (envelope.item("session")) ++out.sessions;
  }
  return out;
}

struct FailedPost {
  const char* name;
  IngestionAnswer answer;
  bool passes_later;
};
void PrintTo(const FailedPost& failure, std::ostream* out) { *out << failure.name; }

class FlushAfterAFailedPost : public ::testing::TestWithParam<FailedPost> {};

TEST_P(FlushAfterAFailedPost, LosesNothingAndSendsNothingTwice) {
  test::FakeIngestion ingestion;
  const auto guard = client_for(ingestion);
  ingestion.script({GetParam().answer});
  for (const char* message : {"one", "two", "three"}) capture_operation_event("probe_operation", message);
  flush_crash_reports();

  const std::vector<std::string> all = {"one", "two", "three"};
  if (GetParam().passes_later) {
    // The flush stopped at the failed post: nothing else was tried, the session update included.
    EXPECT_EQ(ingestion.attempt_count(), 1u);
    EXPECT_TRUE(ingestion.envelopes().empty());
    // A report made meanwhile queues behind the ones given back.
    capture_operation_event("probe_operation", "four");
    flush_crash_reports();
    const Seen delivered = seen(ingestion.envelopes());
    EXPECT_EQ(delivered.reports, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(delivered.sessions, 1u);
  } else {
    // Refused for good: the others and the session update go out in the same flush.
    const Seen delivered = seen(ingestion.envelopes());
    EXPECT_EQ(delivered.reports, (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(delivered.sessions, 1u);
    EXPECT_EQ(seen(ingestion.attempts()).reports, all);
  }
  // Nothing is left to send, and nothing refused comes back.
  const std::size_t attempts = ingestion.attempt_count();
  flush_crash_reports();
  EXPECT_EQ(ingestion.attempt_count(), attempts);
  EXPECT_EQ(dropped_report_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FlushAfterAFailedPost,
    ::testing::Values(FailedPost{"no_answer", IngestionAnswer::no_answer(), true},
                      FailedPost{"dropped_connection", IngestionAnswer::drop_connection(), true},
                      FailedPost{"unavailable_503", IngestionAnswer::answer_status(503), true},
                      FailedPost{"server_error_500", IngestionAnswer::answer_status(500), true},
                      FailedPost{"too_many_429", IngestionAnswer::answer_status(429), true},
                      FailedPost{"bad_request_400", IngestionAnswer::answer_status(400), false},
                      FailedPost{"too_large_413", IngestionAnswer::answer_status(413), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlushAfterAFailedPost, ASessionUpdateThatFailsWaitsForTheNextFlush) {
  test::FakeIngestion ingestion;
  const auto guard = client_for(ingestion);
  capture_operation_event("probe_operation", "one");
  // The report passes, the session update after it meets a 503.
  ingestion.script({IngestionAnswer{}, IngestionAnswer::answer_status(503)});
  flush_crash_reports();
  EXPECT_EQ(seen(ingestion.envelopes()).reports, std::vector<std::string>{"one"});
  EXPECT_EQ(seen(ingestion.envelopes()).sessions, 0u);
  flush_crash_reports();
  const auto sessions = ingestion.envelopes_with("session");
  ASSERT_EQ(sessions.size(), 1u);
  const json::value update = json::parse(sessions[0].item("session")->payload);
  EXPECT_EQ(update.at("init"), true);
  EXPECT_EQ(update.at("errors"), 1);
  EXPECT_EQ(seen(ingestion.envelopes()).reports, std::vector<std::string>{"one"});
}

ReportEvent event_named(const std::string& message) {
  ReportEvent event;
  event.message = message;
  return event;
}

std::vector<std::string> messages(const std::vector<ReportEvent>& events) {
  std::vector<std::string> out;
  for (const auto& event : events) out.push_back(event.message);
  return out;
}

TEST(ReportQueueCap, DropsTheOldestFirstAndCountsThem) {
  bind_report_client({.release = "tolvek@0.3.17", .environment = "production", .max_queued_reports = 3});
  for (const char* message : {"r1", "r2", "r3", "r4", "r5"}) capture_report_message({}, ReportLevel::error, message);
  EXPECT_EQ(dropped_report_count(), 2u);
  std::vector<ReportEvent> taken = take_queued_reports();
  EXPECT_EQ(messages(taken), (std::vector<std::string>{"r3", "r4", "r5"}));

  // Given back after a failed post, behind which a newer one was queued: still oldest out first.
  capture_report_message({}, ReportLevel::error, "r6");
  return_queued_reports(std::move(taken));
  EXPECT_EQ(dropped_report_count(), 3u);
  EXPECT_EQ(messages(take_queued_reports()), (std::vector<std::string>{"r4", "r5", "r6"}));
  return_queued_reports({event_named("x1"), event_named("x2")});
  EXPECT_EQ(messages(take_queued_reports()), (std::vector<std::string>{"x1", "x2"}));
  unbind_report_client();
}

}  // namespace
}  // namespace tolvek::diagnostics
