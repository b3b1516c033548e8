// What the program tells its crash reporter while it runs, whatever the reporter's pace: the probe
// takes secrets and records a burst of breadcrumbs while its reporter reads along or stands
// stopped (as a descheduled one would), then crashes. The posted report holds every breadcrumb
// once and no piece of a secret, in the dump or in the event.
#include <gtest/gtest.h>

#include <signal.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "crash_probe_child.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/secret_pieces.hpp"

namespace tolvek::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// The state letter of /proc/<pid>/stat ('T' once stopped), or 0 when it cannot be read.
char process_state(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? 0 : text[name_end + 2];
}

bool stopped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (process_state(pid) != 'T') {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);  // a state change gives nothing to wait on
  }
  return true;
}

// Texts that no rule of the scrubbing recognises: only their being held keeps them out.
const std::vector<std::string> kSecrets = {"zq81Hb7Lm2Xv9Rt4Wc6Ny3Pk5Jd0Fs8", "Pw4nK8sQ2mX6cV1bL9zT3hR7",
                                           "ya5Ue2Oq8Wm4Zt6Xc1Kv3Nb7Hs9Gd0Lf2Pj4Rr"};

struct Pace {
  const char* name;
  bool stopped;  // the reporter stands stopped while the probe takes its secrets and breadcrumbs
};

void PrintTo(const Pace& pace, std::ostream* out) { *out << "the reporter " << pace.name; }

class CrashScope : public ::testing::TestWithParam<Pace> {};

TEST_P(CrashScope, EveryBreadcrumbArrivesOnceAndNoPieceOfASecretLeaves) {
  constexpr int kBurst = 400;
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn()});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached ") && *attached != "attached -1") << attached.value_or("");
  const pid_t reporter = std::stoi(attached->substr(9));
  // A stopped reporter left behind by a failing check would never end by itself.
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{reporter};
  if (GetParam().stopped) {
    ASSERT_EQ(kill(reporter, SIGSTOP), 0);
    ASSERT_TRUE(stopped_within(reporter, crash_patience));
  }

  // Recorded before the key is held: scrubbed then without it.
  probe.send("breadcrumb pasted " + kSecrets[0] + " early");
  std::string burst;
  for (int i = 0; i < kBurst; ++i) burst += fmt::format("breadcrumb burst {:04} of the page\n", i);
  probe.send(burst + "ping");
  ASSERT_EQ(probe.line(), "pong");
  // The last one is the one the crashing frame holds a copy of.
  for (const std::string& secret : kSecrets) probe.send("secret " + secret);
  probe.send("ping");
  ASSERT_EQ(probe.line(), "pong");
  if (GetParam().stopped) {
    ASSERT_EQ(kill(reporter, SIGCONT), 0);
  }

  probe.send("crash segv worker");
  ASSERT_TRUE(WIFSIGNALED(probe.wait()));
  ASSERT_TRUE(ingestion.wait_for_items("attachment", 1, crash_patience));
  const StoredEnvelope envelope = ingestion.envelopes_with("attachment").at(0);
  const EnvelopeItem* dump = envelope.item("attachment");
  ASSERT_TRUE(dump);
  ASSERT_NE(dump->payload.find("PLANTED:"), std::string::npos) << "the crashing frame's copy is not in the dump";
  for (const std::string& secret : kSecrets) {
    const auto left = secret_pieces_in(envelope.raw, secret);
    EXPECT_TRUE(left.empty()) << secret << " left " << fmt::format("{}", fmt::join(left, ", "));
  }

  const json::value event = json::parse(envelope.item("event")->payload);
  std::map<std::string, int> seen;
  bool early = false;
  for (const json::value& crumb : event.at("breadcrumbs").at("values").as_array()) {
    const json::value* message = crumb.as_object().if_contains("message");
    if (!message) continue;
    const std::string text(message->as_string());
    if (text.starts_with("burst ")) ++seen[text];
    early = early || text == "pasted [Filtered] early";
  }
  EXPECT_TRUE(early) << "the breadcrumb recorded before the key was held";
  int once = 0;
  std::vector<std::string> wrong;
  for (int i = 0; i < kBurst; ++i) {
    const int count = seen[fmt::format("burst {:04} of the page", i)];
    if (count == 1) {
      ++once;
    } else if (wrong.size() < 10) {
      wrong.push_back(fmt::format("{:04} x{}", i, count));
    }
  }
  EXPECT_EQ(once, kBurst) << fmt::format("{}", fmt::join(wrong, ", "));
}

INSTANTIATE_TEST_SUITE_P(Paces, CrashScope,
                         ::testing::Values(Pace{"running", false}, Pace{"stopped", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's own reports carry its trail too: an entry recorded before a secret was held loses
// it in the reports made since.
TEST(CrashScopeReports, AnOperationReportCarriesNoEarlierCopyOfASecretHeldSince) {
  FakeIngestion ingestion;
  Child probe({probe_path()}, {"CRASH_PROBE_DSN=" + ingestion.dsn(), "CRASH_PROBE_SEND_MS=0"});
  auto attached = probe.line();
  ASSERT_TRUE(attached && attached->starts_with("attached ")) << attached.value_or("");
  probe.send("breadcrumb pasted " + kSecrets[1] + " early");
  probe.send("secret " + kSecrets[1]);
  probe.send("report after the key was held");
  probe.send("flush");
  ASSERT_EQ(probe.line(), "flushed");
  const auto events = ingestion.envelopes_with("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].raw.find(kSecrets[1]), std::string::npos);
  const std::string crumbs = json::serialize(json::parse(events[0].item("event")->payload).at("breadcrumbs"));
  EXPECT_NE(crumbs.find("pasted [Filtered] early"), std::string::npos) << crumbs;
}

}  // namespace
}  // namespace tolvek::test
