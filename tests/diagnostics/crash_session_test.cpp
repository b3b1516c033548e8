// The run's release-health session as the service sees it, from the crash probe: one id from the
// client's start to its end, the errors of the run, ended "exited" by the exit or the client's close,
// or "crashed" in the crash report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "crash_probe_child.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"

namespace tolvek::test {
namespace {

namespace json = boost::json;

json::object session_of(const StoredEnvelope& envelope) {
  const EnvelopeItem* item = envelope.item("session");
  EXPECT_TRUE(item) << envelope.raw;
  return item ? json::parse(item->payload).as_object() : json::object{};
}

// The probe started and attached, sending only when told to.
struct AttachedProbe {
  explicit AttachedProbe(const FakeIngestion& ingestion)
      : probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_SEND_MS=0"}) {
    const auto attached = probe.line();
    EXPECT_TRUE(attached && attached->starts_with("attached ") && *attached != "attached -1") << attached.value_or("");
    if (attached && attached->starts_with("attached ")) reporter = std::stoi(attached->substr(9));
  }
  // After a crash: the reporter has had the service's answer and ended.
  bool reporter_ended() const { return reporter > 0 && ended_within(reporter, crash_patience); }
  void flush() {
    probe.send("flush");
    EXPECT_EQ(probe.line(), "flushed");
  }
  Child probe;
  pid_t reporter = -1;
};

TEST(CrashSession, TheFirstUpdateGoesWithTheNextSendAndTheEndIsExited) {
  FakeIngestion ingestion;
  AttachedProbe run(ingestion);
  run.probe.send("identity install-1234");
  run.probe.send("report first failure");
  run.flush();
  const auto first = ingestion.envelopes_with("session");
  ASSERT_EQ(first.size(), 1u);
  // A session update travels alone, after the reports.
  EXPECT_EQ(first[0].items.size(), 1u);
  EXPECT_EQ(ingestion.envelopes().back().raw, first[0].raw);
  const json::object opened = session_of(first[0]);
  EXPECT_EQ(opened.at("status"), "ok");
  EXPECT_EQ(opened.at("init"), true);
  EXPECT_EQ(opened.at("errors"), 1);
  EXPECT_EQ(opened.at("did"), "install-1234");
  EXPECT_EQ(opened.at("attrs").at("release"), "tolvek@0.3.17");
  EXPECT_EQ(opened.at("attrs").at("environment"), "production");
  const std::string sid(opened.at("sid").as_string());
  EXPECT_EQ(sid.size(), 36u);

  // Nothing new: a flush sends no update.
  run.flush();
  EXPECT_EQ(ingestion.envelopes_with("session").size(), 1u);

  // An info report is no error; the exit event ends the session, and later errors are not its own.
  run.probe.send("info all is well");
  run.probe.send("report second failure");
  run.probe.send("end");
  run.probe.send("report after the end");
  run.flush();
  // Closing the client finds the session ended already and sends nothing more of it.
  run.probe.close_input();
  const int status = run.probe.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto sessions = ingestion.envelopes_with("session");
  ASSERT_EQ(sessions.size(), 2u);
  const json::object ended = session_of(sessions[1]);
  EXPECT_EQ(ended.at("sid"), sid.c_str());
  EXPECT_EQ(ended.at("status"), "exited");
  EXPECT_EQ(ended.at("init"), false);
  EXPECT_EQ(ended.at("errors"), 2);
  EXPECT_EQ(ended.at("started"), opened.at("started"));
  EXPECT_EQ(ingestion.envelopes_with("event").size(), 4u);
}

TEST(CrashSession, ClosingTheClientEndsAnOpenSessionExited) {
  FakeIngestion ingestion;
  AttachedProbe run(ingestion);
  run.probe.send("report one");
  run.probe.close_input();
  const int status = run.probe.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto sessions = ingestion.envelopes_with("session");
  ASSERT_EQ(sessions.size(), 1u);
  const json::object ended = session_of(sessions[0]);
  EXPECT_EQ(ended.at("status"), "exited");
  // Never sent before: this update is the session's first.
  EXPECT_EQ(ended.at("init"), true);
  EXPECT_EQ(ended.at("errors"), 1);
}

TEST(CrashSession, ACrashEndsTheSameSessionCrashedInTheCrashEnvelope) {
  FakeIngestion ingestion;
  AttachedProbe run(ingestion);
  run.probe.send("identity install-5678");
  run.probe.send("report before the crash");
  run.flush();
  const auto opened = ingestion.envelopes_with("session");
  ASSERT_EQ(opened.size(), 1u);
  const json::object first = session_of(opened[0]);
  run.probe.send("report one more");
  run.probe.send("crash segv worker");
  const int status = run.probe.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, crash_patience));
  ASSERT_TRUE(run.reporter_ended());
  const StoredEnvelope crash = ingestion.envelopes_with("attachment").at(0);
  ASSERT_TRUE(crash.item("event"));
  const json::object crashed = session_of(crash);
  EXPECT_EQ(crashed.at("sid"), first.at("sid"));
  EXPECT_EQ(crashed.at("status"), "crashed");
  EXPECT_EQ(crashed.at("init"), false);
  // The two reports and the crash.
  EXPECT_EQ(crashed.at("errors"), 3);
  EXPECT_EQ(crashed.at("did"), "install-5678");
  EXPECT_EQ(crashed.at("started"), first.at("started"));
}

TEST(CrashSession, ACrashAfterTheExitEventAddsNoSession) {
  FakeIngestion ingestion;
  AttachedProbe run(ingestion);
  run.probe.send("end");
  run.probe.send("crash abort main");
  const int status = run.probe.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, crash_patience));
  ASSERT_TRUE(run.reporter_ended());
  EXPECT_EQ(ingestion.envelopes_with("attachment").at(0).item("session"), nullptr);
}

}  // namespace
}  // namespace tolvek::test
