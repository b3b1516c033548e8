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
#include "diagnostics/secret_pieces.hpp"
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

// A dump as the scrubbing sees it: pieces of text, each either to be overwritten or to stay.
struct Piece {
  std::string text;
  bool secret = false;
};
struct PiecesCase {
  const char* what;
  std::vector<Piece> dump;
};

TEST(CrashSecrets, OverwritesEveryPieceOfEightBytesOrMoreAtAnyOffsetAndKeepsTheLength) {
  const std::string key = "sk-proj-Qm7vT2xW9kLp4RzN8cYb3HdF6g";  // 34 bytes
  const std::string token = "rt_9Kq2Lm7Xv4Bn8Zc1Wd5Fj3";          // 25 bytes
  const std::vector<PiecesCase> cases = {
      {"whole copies, at an odd offset and at the very start",
       {{key, true}, {"...", false}, {token, true}, {"-end", false}}},
      {"the first 22 bytes of a key, as two overlapping 16-byte copies side by side",
       {{"/secrets", false}, {key.substr(0, 16) + key.substr(6, 16), true}, {"/x", false}}},
      {"a piece of exactly 8 bytes from the middle, and one of 7 that is no piece",
       {{"ab", false}, {token.substr(9, 8), true}, {"|", false}, {token.substr(3, 7) + "|" + key.substr(20, 7), false}}},
      {"a piece that runs across the end of one stack copy into the padding and the next record",
       {{std::string(13, 'S'), false}, {key.substr(21), true}, {std::string(3, '\0') + std::string(5, 'C'), false}}},
      {"a piece split there into halves of 6 and 9: the second half goes alone",
       {{"S", false}, {token.substr(0, 6) + std::string(1, '\0'), false}, {token.substr(6, 9), true}}},
      {"a piece at the very end of the dump", {{"tail:", false}, {key.substr(key.size() - 8), true}}},
      {"the same secret's pieces repeated and interleaved",
       {{token.substr(0, 8) + token.substr(0, 8) + token.substr(4, 12), true}, {"!", false}, {token.substr(10), true}}},
  };
  const SecretPieces pieces({key, token, "short", ""});
  for (const auto& c : cases) {
    std::string dump, expected;
    std::size_t secret_bytes = 0;
    for (const auto& piece : c.dump) {
      dump += piece.text;
      std::string after = piece.text;
      if (piece.secret) {
        for (char& byte : after) byte = '\0';
        secret_bytes += piece.text.size();
      }
      expected += after;
    }
    const std::size_t overwritten = pieces.overwrite(dump);
    EXPECT_EQ(dump, expected) << c.what;
    EXPECT_EQ(overwritten, secret_bytes) << c.what;
  }
  // Nothing to look for, or nothing of it there: the bytes stay as they are.
  std::string untouched = "nothing of a secret here, only sk-proj and rt_9Kq2";
  EXPECT_EQ(pieces.overwrite(untouched), 0u);
  EXPECT_EQ(untouched, "nothing of a secret here, only sk-proj and rt_9Kq2");
  std::string with_key = "x" + key;
  EXPECT_TRUE(SecretPieces({"short", ""}).empty());
  EXPECT_EQ(SecretPieces({"short", ""}).overwrite(with_key), 0u);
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
