#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/crash_dsn.hpp"
#include "diagnostics/crash_envelope.hpp"
#include "diagnostics/crash_minidump.hpp"
#include "diagnostics/crash_reporter.hpp"
#include "diagnostics/known_secrets.hpp"
#include "diagnostics/scrub.hpp"
#include "http/trust_store.hpp"
#include "support/fake_ingestion/fake_ingestion.hpp"
#include "support/fake_server/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::diagnostics {
namespace {

namespace json = boost::json;

TEST(CrashDsn, ParsesTheAddressAndRefusesOtherShapes) {
  const auto dsn = parse_crash_dsn("https://0123456789abcdef0123456789abcdef@o1.ingest.example.io:8443/4509123456789012");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->envelope_url(), "https://o1.ingest.example.io:8443/api/4509123456789012/envelope/");
  EXPECT_EQ(dsn->auth_header("tolvek/0.3.17"),
            "Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, sentry_client=tolvek/0.3.17");
  for (const char* bad : {"", "https://host/42", "ftp://k@host/42", "https://k:secret@host/42", "https://k@host/",
                          "https://k@host/42/extra", "https://k@/42", "https://k@ho st/42", "k@host/42"}) {
    EXPECT_FALSE(parse_crash_dsn(bad)) << bad;
  }
  EXPECT_TRUE(parse_crash_dsn("http://k@127.0.0.1:9/42/"));
}

TEST(CrashReporterParent, AcceptsUnsignedDecimalsOnly) {
  const std::vector<std::pair<const char*, std::optional<std::uint32_t>>> cases = {
      {"4242", 4242}, {"+4242", 4242}, {"4294967295", 4294967295u}, {"0042", 42},
      {"-4242", std::nullopt}, {"42a", std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
      {"4294967296", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_crash_reporter_parent(text), want) << text;
}

TEST(CrashEnvelope, CarriesTheEventAndTheMinidumpByteForByte) {
  const auto dsn = parse_crash_dsn("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/4242");
  ASSERT_TRUE(dsn);
  ReportEvent event;
  event.event_id = new_event_id();
  event.timestamp = report_now();
  event.level = ReportLevel::fatal;
  event.message = "crashed";
  event.release = "tolvek@0.3.17";
  event.environment = "production";
  const std::string dump("MDMP\n\0\x93\xa7{\"type\":\"x\"}\n", 20);

  const auto parsed = test::parse_envelope(crash_envelope(*dsn, event, dump));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.at("event_id"), event.event_id.c_str());
  EXPECT_EQ(parsed->header.at("dsn"), dsn->text.c_str());
  ASSERT_EQ(parsed->items.size(), 2u);
  const auto* event_item = parsed->item("event");
  ASSERT_TRUE(event_item);
  auto back = report_event_from_json(json::parse(event_item->payload));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, event);
  const auto* attachment = parsed->item("attachment");
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->header.at("attachment_type"), "event.minidump");
  EXPECT_EQ(attachment->payload, dump);

  const auto without = test::parse_envelope(crash_envelope(*dsn, event, std::nullopt));
  ASSERT_TRUE(without);
  EXPECT_EQ(without->items.size(), 1u);
}

TEST(CrashEnvelope, PostsWithTheKeyAndReportsARefusal) {
  test::FakeIngestion ingestion;
  const auto good = parse_crash_dsn(ingestion.dsn());
  const auto wrong = parse_crash_dsn(ingestion.dsn_with_key("ffffffffffffffffffffffffffffffff"));
  ASSERT_TRUE(good && wrong);
  ReportEvent event;
  event.event_id = new_event_id();
  event.message = "hello";
  const std::string body = crash_envelope(*good, event, std::nullopt);
  EXPECT_EQ(post_crash_envelope(*good, "tolvek/0.3.17", body, std::chrono::seconds(10)).outcome, PostOutcome::delivered);
  const auto refused = post_crash_envelope(*wrong, "tolvek/0.3.17", body, std::chrono::seconds(10));
  EXPECT_EQ(refused.outcome, PostOutcome::refused);
  EXPECT_NE(refused.error.find("401"), std::string::npos) << refused.error;
  ASSERT_EQ(ingestion.envelopes().size(), 1u);
  EXPECT_EQ(ingestion.refused(), 1u);
  EXPECT_NE(ingestion.envelopes()[0].auth.find("sentry_client=tolvek/0.3.17"), std::string::npos);
  // Nothing listens there: an error, not a hang.
  const auto closed = parse_crash_dsn("http://k@127.0.0.1:1/4242");
  EXPECT_EQ(post_crash_envelope(*closed, "tolvek/0.3.17", body, std::chrono::seconds(10)).outcome,
            PostOutcome::retry_later);
}

// Reports over TLS trust the store that the process's other connections share: two reports parse
// the authorities once, and a service the installed trust does not vouch for is not reached.
TEST(CrashEnvelope, ReportsOverTlsTakeTheSharedTrustStore) {
  test::FakeServer service(test::FakeServer::Tls::on);
  service.add_answer("POST", "/api/4242/envelope/", test::text_answer(200, "application/json", "{}"));
  // A file of this test alone, so that no earlier test has had it parsed.
  test::TempDir dir;
  static std::string ca_file;
  ca_file = (dir.path() / "authority.pem").string();
  std::filesystem::copy_file(service.ca_file(), ca_file);
  install_crash_upload_trust([](void* ssl_ctx) { return http::install_shared_trust(ssl_ctx, ca_file); });
  const std::string host = service.base_url().substr(std::string_view("https://").size());
  const auto dsn = parse_crash_dsn("https://0123456789abcdef0123456789abcdef@" + host + "/4242");
  ASSERT_TRUE(dsn);
  ReportEvent event;
  event.event_id = new_event_id();
  const std::string body = crash_envelope(*dsn, event, std::nullopt);

  const auto before = http::trust_store_loads();
  for (int n = 0; n < 2; ++n) {
    const PostResult sent = post_crash_envelope(*dsn, "tolvek/0.3.17", body, std::chrono::seconds(30));
    EXPECT_EQ(sent.outcome, PostOutcome::delivered) << sent.error;
  }
  EXPECT_EQ(http::trust_store_loads() - before, 1u);
  EXPECT_EQ(service.count("POST", "/api/4242/envelope/"), 2u);

  // The system's authorities alone do not vouch for the test's own.
  install_crash_upload_trust([](void* ssl_ctx) { return http::install_shared_trust(ssl_ctx, {}); });
  EXPECT_EQ(post_crash_envelope(*dsn, "tolvek/0.3.17", body, std::chrono::seconds(30)).outcome,
            PostOutcome::retry_later);
  EXPECT_EQ(service.count("POST", "/api/4242/envelope/"), 2u);
  install_crash_upload_trust(nullptr);
}

TEST(CrashSecrets, OverwritesEveryRunLongestFirstAndKeepsTheLength) {
  std::string bytes = "aa-TOKEN-1234567-bb-TOKEN-1234567-TOKEN-123456789-cc";
  const std::string before = bytes;
  const std::size_t runs = overwrite_secrets(bytes, {"TOKEN-1234567", "TOKEN-123456789"});
  EXPECT_EQ(runs, 3u);
  EXPECT_EQ(bytes.size(), before.size());
  EXPECT_EQ(bytes.find("TOKEN"), std::string::npos);
  EXPECT_EQ(bytes.substr(0, 3), "aa-");
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "-cc");
  EXPECT_EQ(bytes[3], '\0');
  std::string untouched = "nothing here";
  EXPECT_EQ(overwrite_secrets(untouched, {"absent-secret", ""}), 0u);
  EXPECT_EQ(untouched, "nothing here");
}

std::vector<std::pair<std::string, bool>> observed;
void observe(std::string_view secret, bool held) { observed.emplace_back(secret, held); }

TEST(CrashSecrets, TheObserverSeesHeldSecretsThenEachChangeOnce) {
  observed.clear();
  remember_secret("first-secret-value");
  observe_known_secrets(observe);
  remember_secret("second-secret-value");
  remember_secret("second-secret-value");  // counted: no second notice
  forget_secret("second-secret-value");
  forget_secret("second-secret-value");
  forget_secret("first-secret-value");
  observe_known_secrets(nullptr);
  remember_secret("after-the-observer");
  forget_secret("after-the-observer");
  const std::vector<std::pair<std::string, bool>> want = {{"first-secret-value", true},
                                                          {"second-secret-value", true},
                                                          {"second-secret-value", false},
                                                          {"first-secret-value", false}};
  EXPECT_EQ(observed, want);
}

}  // namespace
}  // namespace tolvek::diagnostics
