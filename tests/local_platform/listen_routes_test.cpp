// The local backend's Listen session API in-process, on the fake platform's server over TLS with a
// settable wall clock and the fake AI provider standing in for the provider's speech-to-text:
// sessions and the one-active rule, control numbers, leases on the backend's clock, events with
// their Ack, transcription with its provider errors, diagnostics snapshots, and the refusal of
// malformed, oversized and other-account requests.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "http/program_clients.hpp"
#include "local_platform/listen_sessions.hpp"
#include "local_platform/session_telemetry.hpp"
#include "local_platform/speech_to_text.hpp"
#include "providers/provider_hosts.hpp"
#include "records/listen_session.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"
#include "support/fake_provider/transcription_form.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
namespace paths = tolvek::test::provider_paths;
using namespace std::chrono_literals;
using tolvek::test::FakePlatform;

// Sends requests through the program's HTTP client to the fake platform's server, on which the
// session and telemetry routes are served, and checks both the answers and the state the backend
// objects hold afterwards. The fixture builds the objects in the order they depend on each other,
// speech-to-text, sessions, then telemetry, and takes the server down before them. Time in the
// lease tests moves only when a test advances the fake clock. A test that calls start again gets a
// new platform and has to open its account's session anew before it posts.
constexpr const char* kKey = "gsk-listen-secret-7a1c";
constexpr const char* kOwnerA = "0b8e2f6a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kOwnerB = "7c6d5e4f-3a2b-4c1d-9e8f-7a6b5c4d3e2f";
constexpr const char* kS1 = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr const char* kS2 = "9b2c1f6e-8d4a-4e3b-9c5d-1a2b3c4d5e6f";
constexpr const char* kS3 = "5d41402a-bc4b-4a76-b971-9d911017c592";
// Has the form the events route accepts, 64 lowercase hex digits; the events test shows that
// uppercase or shorter ones are refused.
const std::string kHash(64, 'a');

// A WAV file of 16-bit mono 16 kHz samples.
std::string wav_of(std::size_t samples) {
  // Each char keeps the low eight bits of the shifted value, so the bytes come out lowest first,
  // as WAV wants them, whatever the byte order of the machine.
  auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Two bytes a sample: 800 samples make 1600 data bytes, a RIFF size of 1636 (the 36 header bytes
  // after that field, plus the data) and a file of 1644 bytes.
  const auto data = static_cast<std::uint32_t>(samples * 2);
  // The format fields in order: a 16-byte block, PCM, one channel, 16000 samples a second, 32000
  // bytes a second (16000 times 2), 2 bytes a frame, 16 bits a sample.
  std::string wav = "RIFF" + le32(36 + data) + "WAVE" + "fmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
                    le32(32000) + le16(2) + le16(16) + "data" + le32(data);
  // The samples follow a fixed pattern from 0 to 1999 (sample 55 is 2035 % 2000 = 35), so two
  // calls with the same count give the same bytes and a test can compare an upload with a fresh
  // wav_of.
  for (std::size_t i = 0; i < samples; ++i) wav += le16(static_cast<std::uint16_t>((i * 37) % 2000));
  return wav;
}

std::string base64(const std::string& bytes) {
  return base::base64_encode(base::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A well-formed event. Its end lies after its start, a rule one of the malformed cases breaks by
// setting end_ms to 10.
bj::object event(const char* id, std::uint64_t seq) {
  return bj::object{{"event_id", id},         {"seq", seq},       {"source", "system"}, {"content_hash", kHash},
                    {"character_count", 12}, {"start_ms", 1000}, {"end_ms", 2500}};
}

// The number is padded to twelve digits, so 5 ends in 000000000005 and the result keeps the UUID
// form.
std::string event_id(std::uint64_t n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

// The ids follow from the numbers, so asking for an overlapping range repeats the same id for the
// same number. That is what makes a batch a resend: (1, 3) and (3, 3) share event 3 exactly.
bj::object events_body(std::uint64_t first, std::uint64_t count) {
  bj::array list;
  for (std::uint64_t seq = first; seq < first + count; ++seq) list.push_back(event(event_id(seq).c_str(), seq));
  return bj::object{{"events", std::move(list)}};
}

// What a test sees of one exchange. A request that got no answer has status -1 and the error
// message as its body, so a failed status check can print the reason.
struct Answer {
  int status = 0;
  std::string body;
  // Gives an empty string when the body is not JSON or holds no /error/code string, so a
  // comparison with an expected code fails with a message instead of throwing.
  std::string code() const {
    boost::system::error_code ec;
    bj::value v = bj::parse(body, ec);
    const bj::value* code = ec ? nullptr : v.find_pointer("/error/code", ec);
    return code && code->is_string() ? std::string(code->as_string()) : std::string();
  }
  // A body that is not a JSON object reads as an empty object, which does not equal an expected
  // answer that has fields.
  bj::object json() const {
    boost::system::error_code ec;
    bj::value v = bj::parse(body, ec);
    return !ec && v.is_object() ? v.as_object() : bj::object{};
  }
};

class ListenRoutes : public testing::Test {
 protected:
  // The provider hosts are set for the whole process, so they are pointed at the fake here and put
  // back in the destructor; otherwise later tests would keep the address of a server that is gone.
  // The tokens come last because start makes the platform that issues them.
  ListenRoutes() : dir_("listen-routes"), console_(dir_ / "local-platform.log") {
    providers::ProviderHosts hosts;
    hosts.groq = hosts.openai = hosts.openrouter = provider_.base_url();
    providers::set_provider_hosts_for_testing(hosts);
    start(SpeechToTextTarget{records::AiProvider::groq, paths::groq_transcriptions, "whisper-large-v3-turbo", kKey});
    provider_.server().set_handler("POST", paths::groq_transcriptions, [](const tolvek::test::RecordedRequest& r) {
      return tolvek::test::transcription_answer(r, "what is the capital of france");
    });
    a_ = platform_->open_session({kOwnerA, "a@example.test"}).access_token;
    b_ = platform_->open_session({kOwnerB, "b@example.test"}).access_token;
  }
  ~ListenRoutes() override {
    // The server goes before the hosts are put back, so no route is still being served when they
    // change.
    platform_.reset();
    providers::reset_provider_hosts_for_testing();
  }

  // What the backend's console wrote so far.
  std::string log_text() const {
    // A log that cannot be read counts as empty, so a search for an expected line fails the test.
    return base::read_text_file(base::posix_file_system(), dir_ / "local-platform.log").value_or(std::string());
  }

  // Replaces the whole backend. Teardown runs from the server inwards, because its routes call the
  // telemetry and the sessions, and the telemetry's callback holds a pointer to the sessions. A
  // target of nullopt means no speech-to-text provider. Sessions held before the call are gone.
  void start(std::optional<SpeechToTextTarget> target, ListenTimes times = {}) {
    platform_.reset();
    telemetry_.reset();
    listen_.reset();
    // The old sessions object was given a reference to the old speech object, which is why it was
    // reset above before this assignment destroys that one.
    speech_ = std::make_unique<SpeechToText>(std::move(target), "", console_, 3s);
    listen_ = std::make_unique<ListenSessions>(*platform_holder(), *speech_, console_, clock_, times);
    listen_->serve();
    ListenSessions* listen = listen_.get();
    // The telemetry knows no sessions itself; it asks the sessions who owns an id. This is how a
    // snapshot for another account's session can be told from one for a session that was never
    // opened.
    telemetry_ = std::make_unique<SessionTelemetry>([listen](const std::string& id) { return listen->owner_of(id); });
    telemetry_->serve(*platform_);
  }
  // Makes the platform on first use after a reset, so the sessions object can be given a platform
  // before anything else has asked for one.
  FakePlatform* platform_holder() {
    if (!platform_) platform_ = std::make_unique<FakePlatform>();
    return platform_.get();
  }

  // Sends the text exactly as given, which lets the tests post broken JSON. It blocks until the
  // whole answer is read; a failure to send or to run gives status -1.
  Answer post(const std::string& token, const std::string& path, const std::string& body) {
    http::Client client = http::build_platform_client(runtime_.worker_executor(), platform_->ca_file());
    http::Request request;
    request.method = "POST";
    request.url = platform_->supabase_url() + "functions/v1/platform/v1/" + path;
    request.body = body;
    request.headers = {{"Content-Type", "application/json"}, {"X-Tolvek-API-Version", "1"},
                       {"X-Tolvek-Platform", "linux"},       {"x-region", "eu"},
                       {"X-Tolvek-App-Version", "0.1.0"},    {"apikey", FakePlatform::kPublishableKey},
                       {"Authorization", "Bearer " + token}};
    // The lambda captures nothing and takes both objects by value, so they live in the coroutine's
    // own frame and stay valid across each suspension.
    auto run = [](http::Client client, http::Request request) -> boost::asio::awaitable<Answer> {
      auto sent = co_await client.send(std::move(request));
      if (!sent) co_return Answer{-1, sent.error().message};
      Answer out{sent->status(), {}};
      // If reading the body fails the status is still returned, with an empty body.
      out.body = (co_await sent->read_all()).value_or("");
      co_return out;
    };
    auto done = runtime::block_on(runtime_, run(client, std::move(request)));
    return done ? *done : Answer{-1, done.error()};
  }
  // For well-formed JSON: objects convert to a value and land here, while a std::string goes to
  // the overload above and is not quoted as JSON.
  Answer post(const std::string& token, const std::string& path, const bj::value& body) {
    return post(token, path, bj::serialize(body));
  }
  Answer create(const std::string& token, const char* id) { return post(token, "sessions", bj::object{{"id", id}}); }
  // The caller chooses the control number. The first one for a new session is 1, since a created
  // lease stands at 0.
  Answer control(const std::string& token, const char* id, const std::string& action, std::uint64_t seq) {
    return post(token, std::string("sessions/") + id + "/" + action, bj::object{{"seq", seq}});
  }
  // Always speaks for the first account. Without a language the key is left out rather than sent
  // as null, because the route refuses null.
  Answer transcribe(const char* id, const std::string& wav, std::optional<std::string> language) {
    bj::object body{{"audio", base64(wav)}};
    if (language) body["language"] = *language;
    return post(a_, std::string("sessions/") + id + "/transcribe", body);
  }
  // Moves the backend's clock only; no real time passes, so a lease can run out within a fast
  // test.
  void advance(std::chrono::seconds by) { clock_.advance_ms(std::chrono::duration_cast<std::chrono::milliseconds>(by).count()); }

  tolvek::test::TempDir dir_;
  Console console_;
  // Counted in milliseconds and starting on a whole second.
  base::FakeWallClock clock_{1'800'000'000'000};
  tolvek::test::FakeProvider provider_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 1}};
  // Members are destroyed in reverse order, so the declaration order here is the build order:
  // speech, then the sessions that use it, then the telemetry that asks the sessions.
  std::unique_ptr<SpeechToText> speech_;
  std::unique_ptr<ListenSessions> listen_;
  std::unique_ptr<SessionTelemetry> telemetry_;
  // Goes first: its server calls the objects above.
  std::unique_ptr<FakePlatform> platform_;
  // Access tokens of kOwnerA and kOwnerB, issued by the current platform.
  std::string a_, b_;
};

// Walks through the one-active rule: creation, the same creation again, a second id while the
// first is active, and the second id once the first has ended. The default times show in the
// lease: 60 seconds to the next heartbeat and 90 minutes (5400 seconds) of listening.
TEST_F(ListenRoutes, ASessionIsCreatedOnceAndAnAccountHasOneActiveSession) {
  Answer made = create(a_, kS1);
  ASSERT_EQ(made.status, 200) << made.body;
  auto lease = records::lease_parse(made.body);
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(base::to_string(lease->session_id), kS1);
  EXPECT_EQ(lease->status, "listening");
  EXPECT_EQ(lease->control_seq, 0u);
  EXPECT_EQ(lease->lease_until.seconds - lease->server_time.seconds, 60);
  EXPECT_EQ(lease->listen_limit_minutes, 90u);
  EXPECT_EQ(lease->listen_expires_at->seconds - lease->server_time.seconds, 90 * 60);
  EXPECT_FALSE(lease->listen_limit_reached);

  // Asked again (a retried creation), the same session answers its lease as it stands.
  advance(10s);
  Answer again = create(a_, kS1);
  ASSERT_EQ(again.status, 200);
  // Ten seconds later the end of the lease is unchanged: asking again reads the lease and does not
  // renew it, as only a heartbeat should.
  EXPECT_EQ(records::lease_parse(again.body)->lease_until, lease->lease_until);
  // Another session of the same account is refused while the first one is not over; other
  // accounts are not held back, and cannot take the first one's id.
  EXPECT_EQ(create(a_, kS2).code(), "LISTEN_ALREADY_ACTIVE");
  EXPECT_EQ(create(a_, kS2).status, 409);
  EXPECT_EQ(create(b_, kS3).status, 200);
  EXPECT_EQ(create(b_, kS1).code(), "LISTEN_ALREADY_ACTIVE");
  ASSERT_EQ(control(a_, kS1, "end", 1).status, 200);
  EXPECT_EQ(create(a_, kS2).status, 200);
  EXPECT_EQ(listen_->session(kS2)->owner, kOwnerA);

  // Bodies Tolvek would never send are refused, and make nothing.
  for (const std::string& body : {std::string("{}"), std::string("not json"), std::string(R"({"id":"abc"})"),
                                 std::string(R"({"id":"5D41402A-BC4B-4A76-B971-9D911017C592"})"),
                                 std::string(R"({"id":"5d41402a-bc4b-4a76-b971-9d911017c593","x":1})"),
                                 std::string(R"(["5d41402a-bc4b-4a76-b971-9d911017c593"])"),
                                 R"({"id":")" + std::string(5000, 'a') + R"("})"}) {
    // This account already has an active session, yet the answer is 400 and not 409: the body is
    // checked before the one-active rule. The bodies include an uppercase id, an extra key and one
    // of over 5000 bytes.
    Answer refused = post(b_, "sessions", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.code(), "INVALID_BODY") << body;
  }
  // This id appears in two of the refused bodies, the one with an extra key and the array, so
  // finding no session shows that neither was half accepted.
  EXPECT_FALSE(listen_->session("5d41402a-bc4b-4a76-b971-9d911017c593"));
  // Without a valid token nothing is answered.
  EXPECT_EQ(create("not-a-token", kS3).status, 401);
}

// A demo differs from an ordinary session in its creation route and the scenario it carries;
// heartbeat, events and end use the same routes and the same control numbers.
TEST_F(ListenRoutes, ADemoSessionOpensAndEndsLikeAListenSession) {
  Answer made = post(a_, "listen-demo/sessions", bj::object{{"id", kS1}, {"scenario_id", "en-introduction"}});
  ASSERT_EQ(made.status, 200) << made.body;
  auto lease = records::lease_parse(made.body);
  ASSERT_TRUE(lease) << lease.error();
  EXPECT_EQ(base::to_string(lease->session_id), kS1);
  EXPECT_EQ(lease->status, "listening");
  EXPECT_EQ(lease->demo_scenario_id, "en-introduction");
  ASSERT_TRUE(listen_->session(kS1));
  EXPECT_EQ(listen_->session(kS1)->demo_scenario, "en-introduction");
  // It counts as the account's active session, and runs on the session routes.
  EXPECT_EQ(create(a_, kS2).code(), "LISTEN_ALREADY_ACTIVE");
  ASSERT_EQ(control(a_, kS1, "heartbeat", 1).status, 200);
  EXPECT_EQ(post(a_, std::string("sessions/") + kS1 + "/events", events_body(1, 1)).status, 200);
  Answer ended = control(a_, kS1, "end", 2);
  ASSERT_EQ(ended.status, 200);
  EXPECT_EQ(records::lease_parse(ended.body)->status, "ended");
  EXPECT_EQ(listen_->session(kS1)->status, "ended");
  EXPECT_EQ(create(a_, kS2).status, 200);
  // An ordinary session is no demo.
  EXPECT_FALSE(listen_->session(kS2)->demo_scenario);

  // Bodies Tolvek would never send are refused, and make nothing.
  const std::string id = R"("id":"5d41402a-bc4b-4a76-b971-9d911017c593")";
  // The scenario is missing, empty, a number, too long at 200 characters, or joined by an unknown
  // key; in the last body the id is missing.
  for (const std::string& body : {"{" + id + "}", "{" + id + R"(,"scenario_id":""})", "{" + id + R"(,"scenario_id":7})",
                                 "{" + id + R"(,"scenario_id":")" + std::string(200, 'a') + R"("})",
                                 "{" + id + R"(,"scenario_id":"en-introduction","x":1})",
                                 std::string(R"({"scenario_id":"en-introduction"})")}) {
    Answer refused = post(b_, "listen-demo/sessions", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.code(), "INVALID_BODY") << body;
  }
  EXPECT_FALSE(listen_->session("5d41402a-bc4b-4a76-b971-9d911017c593"));
  EXPECT_EQ(post("not-a-token", "listen-demo/sessions", bj::object{{"id", kS3}, {"scenario_id", "en-x"}}).status, 401);
}

// A control number makes a retry harmless: the last number with the same action repeats the
// answer, the next number acts, and others are refused without changing the session.
TEST_F(ListenRoutes, ControlNumbersFollowOnAndAResendIsAnsweredAgain) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  advance(20s);
  Answer beat = control(a_, kS1, "heartbeat", 1);
  ASSERT_EQ(beat.status, 200) << beat.body;
  auto renewed = *records::lease_parse(beat.body);
  EXPECT_EQ(renewed.control_seq, 1u);
  EXPECT_EQ(renewed.lease_until.seconds - renewed.server_time.seconds, 60);

  // The same number for the same action: the answer again, not a second renewal.
  advance(5s);
  // The heartbeat at 20 seconds set the lease to end at 80. The resend at 25 must still say 80; a
  // second renewal would say 85.
  auto resent = *records::lease_parse(control(a_, kS1, "heartbeat", 1).body);
  EXPECT_EQ(resent.control_seq, 1u);
  EXPECT_EQ(resent.lease_until, renewed.lease_until);
  // Numbers that do not follow on, or an old number for another action, are refused.
  for (auto [action, seq] : std::vector<std::pair<std::string, std::uint64_t>>{{"heartbeat", 3}, {"pause", 1}, {"end", 0}}) {
    // With 1 as the last number taken, 3 skips 2, 1 was spent on a heartbeat and cannot become a
    // pause, and 0 is behind.
    Answer refused = control(a_, kS1, action, seq);
    EXPECT_EQ(refused.status, 409) << action << seq;
    EXPECT_EQ(refused.code(), "INVALID_SEQUENCE") << action << seq;
  }
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "pause", 2).body)->status, "paused");
  // A heartbeat is also how a paused session resumes.
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "heartbeat", 3).body)->status, "listening");
  auto ended = *records::lease_parse(control(a_, kS1, "end", 4).body);
  EXPECT_EQ(ended.status, "ended");
  EXPECT_EQ(ended.control_seq, 4u);
  // A retried end gets the same answer as the first, so a client that lost the reply can ask
  // again.
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "end", 4).body)->status, "ended");
  EXPECT_EQ(listen_->session(kS1)->control_seq, 4u);
  // An ended session stays ended whatever comes after.
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "heartbeat", 5).body)->status, "ended");

  for (const std::string& body : {std::string("{}"), std::string(R"({"seq":-1})"), std::string(R"({"seq":"6"})"),
                                 std::string(R"({"seq":6,"action":"end"})"), std::string("[6]")}) {
    Answer refused = post(a_, std::string("sessions/") + kS1 + "/heartbeat", body);
    EXPECT_EQ(refused.code(), "INVALID_BODY") << body;
  }
}

// The answer is "not found" rather than "forbidden", so it does not tell the other account that
// the session exists. The bodies are all valid, which leaves ownership as the reason for the
// refusal.
TEST_F(ListenRoutes, AnotherAccountsSessionIsNotFoundOnAnyRoute) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  const std::string base = std::string("sessions/") + kS1 + "/";
  const std::vector<std::pair<std::string, bj::value>> requests = {
      {"heartbeat", bj::object{{"seq", 1}}},
      {"pause", bj::object{{"seq", 1}}},
      {"end", bj::object{{"seq", 1}}},
      {"events", events_body(1, 1)},
      {"transcribe", bj::object{{"audio", base64(wav_of(800))}}}};
  for (const auto& [route, body] : requests) {
    Answer refused = post(b_, base + route, body);
    EXPECT_EQ(refused.status, 404) << route;
    EXPECT_EQ(refused.code(), "LISTEN_SESSION_NOT_FOUND") << route;
  }
  // The refused requests used up no control or event number, so the owner can still go on with 1
  // for both.
  EXPECT_EQ(listen_->session(kS1)->control_seq, 0u);
  EXPECT_EQ(listen_->session(kS1)->event_seq, 0u);
  EXPECT_EQ(provider_.count(paths::groq_transcriptions), 0u);
}

// Follows one session through time: created at 0 with a lease to 60, disconnected at 61, brought
// back by a heartbeat that renews it to 121, and ended by 182.
TEST_F(ListenRoutes, LeasesRunOnTheBackendsClock) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  advance(61s);
  // The lease ran out: the session waits for a reconnection, and takes nothing meanwhile.
  EXPECT_EQ(records::lease_parse(create(a_, kS1).body)->status, "disconnected");
  // A session whose lease has run out takes neither events nor audio, and the audio does not reach
  // the provider.
  EXPECT_EQ(post(a_, std::string("sessions/") + kS1 + "/events", events_body(1, 1)).code(), "LISTEN_LEASE_REQUIRED");
  Answer late = transcribe(kS1, wav_of(800), std::nullopt);
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.code(), "LISTEN_LEASE_REQUIRED");
  EXPECT_EQ(provider_.count(paths::groq_transcriptions), 0u);
  // A heartbeat brings it back; it still holds the account's one active session.
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "heartbeat", 1).body)->status, "listening");
  EXPECT_EQ(post(a_, std::string("sessions/") + kS1 + "/events", events_body(1, 1)).status, 200);
  EXPECT_EQ(create(a_, kS2).code(), "LISTEN_ALREADY_ACTIVE");
  // Silent for its lease and the grace after it, the backend ends it: a new Listen can start.
  advance(121s);
  // Now at 182 seconds, 61 past the end of the renewed lease. The session is over without any
  // request having ended it, which frees the account for another.
  EXPECT_EQ(create(a_, kS2).status, 200);
  EXPECT_EQ(listen_->session(kS1)->status, "ended");
  // Too late to revive it: the same heartbeat that brought back a disconnected session leaves an
  // ended one ended.
  EXPECT_EQ(records::lease_parse(control(a_, kS1, "heartbeat", 2).body)->status, "ended");
}

// Uses a listening limit of one minute. The heartbeat at 30 seconds renews the lease to 90, so at
// 61 the lease itself still holds and the refusal of events comes from the limit.
TEST_F(ListenRoutes, TheListenLimitIsReportedOnTheLease) {
  start(std::nullopt, ListenTimes{60, 60, 1});
  a_ = platform_->open_session({kOwnerA, "a@example.test"}).access_token;
  ASSERT_EQ(create(a_, kS1).status, 200);
  advance(30s);
  EXPECT_FALSE(records::lease_parse(control(a_, kS1, "heartbeat", 1).body)->listen_limit_reached);
  advance(31s);
  auto lease = *records::lease_parse(control(a_, kS1, "heartbeat", 2).body);
  EXPECT_TRUE(lease.listen_limit_reached);
  EXPECT_EQ(post(a_, std::string("sessions/") + kS1 + "/events", events_body(1, 1)).code(), "LISTEN_LEASE_REQUIRED");
}

// The Ack names the last event held, not the number of events sent. Resent events are matched by
// number and id, so overlaps are accepted and only the new tail is added: 1 to 3, then 3 to 5,
// then 6 to 37.
TEST_F(ListenRoutes, EventsAreTakenInSequenceAndAResentBatchIsAcknowledgedAgain) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  const std::string path = std::string("sessions/") + kS1 + "/events";
  Answer first = post(a_, path, events_body(1, 3));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json(), (bj::object{{"seq", 3}}));
  EXPECT_EQ(post(a_, path, events_body(1, 3)).json(), (bj::object{{"seq", 3}}));  // its Ack was lost
  EXPECT_EQ(post(a_, path, events_body(3, 3)).json(), (bj::object{{"seq", 5}}));  // overlapping the last
  EXPECT_EQ(post(a_, path, events_body(6, 32)).json(), (bj::object{{"seq", 37}}));
  EXPECT_EQ(listen_->session(kS1)->event_seq, 37u);
  // The list of ids counts from zero, so index 4 holds event 5.
  EXPECT_EQ(listen_->session(kS1)->event_ids.at(4), event_id(5));

  // Event 5 is already held under another id, so this is a different turn and not a resend.
  bj::object other_turn{{"events", bj::array{event(kS3, 5)}}};
  // With 37 held, the next must be 38; 39 leaves a hole.
  bj::object gap{{"events", bj::array{event(kS3, 39)}}};
  // Event 38 would follow on, but 40 after it does not. The whole batch is refused, and the check
  // at the end that 37 still stands shows 38 was not kept.
  bj::object unordered{{"events", bj::array{event(kS2, 38), event(kS3, 40)}}};
  for (const bj::object& body : {other_turn, gap, unordered}) {
    Answer refused = post(a_, path, body);
    EXPECT_EQ(refused.status, 409) << bj::serialize(body);
    EXPECT_EQ(refused.code(), "INVALID_SEQUENCE") << bj::serialize(body);
  }

  // Starts from an event that would be accepted next, number 38, and changes a single field, so
  // that field is the only reason for the refusal.
  auto with = [](const char* key, bj::value value) {
    bj::object e = event(kS3, 38);
    e[key] = std::move(value);
    return bj::value(bj::object{{"events", bj::array{e}}});
  };
  // An event describes a turn by its hash and length; one that carries the spoken words is
  // refused.
  bj::object extra = event(kS3, 38);
  extra["text"] = "what was said";
  // Malformed batches get 400 and a code of their own, apart from the 409 for a wrong order. The
  // batch of 33 is one over the 32 accepted above.
  const std::vector<bj::value> malformed = {
      bj::object{{"events", bj::array{}}},
      events_body(38, 33),
      bj::object{{"events", bj::array{extra}}},
      with("event_id", "not-a-uuid"),
      with("source", "speaker"),
      with("content_hash", bj::value(std::string(64, 'A').c_str())),
      with("content_hash", "abc"),
      with("character_count", -1),
      with("end_ms", 10),
      with("seq", "38"),
      bj::object{{"events", "x"}},
      bj::array{}};
  for (const bj::value& body : malformed) {
    Answer refused = post(a_, path, body);
    EXPECT_EQ(refused.status, 400) << bj::serialize(body);
    EXPECT_EQ(refused.code(), "INVALID_EVENTS") << bj::serialize(body);
  }
  EXPECT_EQ(post(a_, path, std::string(1024 * 1024 + 1, ' ')).status, 413);
  EXPECT_EQ(listen_->session(kS1)->event_seq, 37u);
}

// One second of audio makes the round trip: base64 in JSON to the backend, then a multipart form
// to the provider. The file must arrive byte for byte.
TEST_F(ListenRoutes, TheProviderGetsTheWavAndTheLanguageAndItsTextComesBack) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  const std::string wav = wav_of(16000);
  Answer said = transcribe(kS1, wav, "fr");
  ASSERT_EQ(said.status, 200) << said.body;
  EXPECT_EQ(said.json(), (bj::object{{"text", "what is the capital of france"}}));
  ASSERT_TRUE(transcribe(kS1, wav_of(400), std::nullopt).status == 200);

  const auto sent = provider_.requests_to(paths::groq_transcriptions);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kKey);
  auto form = tolvek::test::read_form(sent[0]);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->at("file").value, wav);
  EXPECT_EQ(form->at("file").filename, "segment.wav");
  EXPECT_EQ(form->at("file").content_type, "audio/wav");
  EXPECT_EQ(form->at("model").value, "whisper-large-v3-turbo");
  EXPECT_EQ(form->at("language").value, "fr");
  EXPECT_EQ(form->at("response_format").value, "json");
  auto second = tolvek::test::read_form(sent[1]);
  ASSERT_TRUE(second);
  // Without a language from the client the form has no such field at all.
  EXPECT_FALSE(second->contains("language"));
  EXPECT_EQ(second->at("file").value, wav_of(400));
}

TEST_F(ListenRoutes, ProviderFailuresBecomeCodesAndTheKeyStaysOffTheConsole) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  using tolvek::test::error_answer;
  struct Case {
    tolvek::test::ScriptedAnswer answer;
    std::optional<std::string> language;
    int status;
    std::string code;
  };
  // The same provider message about a language gives two codes: 400 when the client named a
  // language, since its request is at fault, and 502 when it named none. A 200 answer without a
  // text counts as a provider error too.
  const std::vector<Case> cases = {
      {error_answer(401, std::string("Invalid API Key ") + kKey), "en", 502, "PROVIDER_AUTH_ERROR"},
      {error_answer(429, "Rate limit reached"), "en", 429, "PROVIDER_RATE_LIMITED"},
      {error_answer(500, "internal"), "en", 502, "PROVIDER_ERROR"},
      {error_answer(400, "language 'xx' is not supported"), "en", 400, "INVALID_BODY"},
      {error_answer(400, "language 'xx' is not supported"), std::nullopt, 502, "PROVIDER_ERROR"},
      {error_answer(400, "could not decode the audio file"), "en", 502, "PROVIDER_ERROR"},
      {tolvek::test::text_answer(200, "application/json", "{}"), "en", 502, "PROVIDER_ERROR"},
      {tolvek::test::text_answer(200, "text/plain", "hello"), "en", 502, "PROVIDER_ERROR"},
      {tolvek::test::stalled_before_headers(), "en", 504, "PROVIDER_TIMEOUT"},
  };
  for (const Case& c : cases) {
    // Each case replaces the provider's answer on the one session, which stays open through all
    // the failures because the fake clock does not move.
    provider_.answer(paths::groq_transcriptions, c.answer);
    Answer failed = transcribe(kS1, wav_of(800), c.language);
    EXPECT_EQ(failed.status, c.status) << c.code;
    EXPECT_EQ(failed.code(), c.code);
  }
  // The provider's message repeats the key, and the backend logs the message with the key replaced
  // by "[key]", so the log still explains the failure.
  EXPECT_NE(log_text().find("Invalid API Key [key]"), std::string::npos);
  EXPECT_EQ(log_text().find(kKey), std::string::npos);
}

TEST_F(ListenRoutes, TranscriptionBodiesTolvekWouldNeverSendAreRefusedBeforeTheProvider) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  const std::string path = std::string("sessions/") + kS1 + "/transcribe";
  const std::string audio = base64(wav_of(800));
  // Beyond broken JSON these cover audio that is not base64, base64 that is not a WAV file, a
  // language that is not two lowercase letters, and an unknown key. A null language is refused,
  // unlike one left out.
  const std::vector<std::string> bodies = {
      "not json",
      "{}",
      R"({"audio":42})",
      R"({"audio":"not base64!"})",
      bj::serialize(bj::object{{"audio", base64("just some bytes, not a wav file at all: 0123456789abcdef")}}),
      bj::serialize(bj::object{{"audio", audio}, {"language", "EN"}}),
      bj::serialize(bj::object{{"audio", audio}, {"language", "eng"}}),
      bj::serialize(bj::object{{"audio", audio}, {"language", nullptr}}),
      bj::serialize(bj::object{{"audio", audio}, {"model", "whisper-1"}})};
  for (const std::string& body : bodies) {
    Answer refused = post(a_, path, body);
    EXPECT_EQ(refused.status, 400) << body.substr(0, 80);
    EXPECT_EQ(refused.code(), "INVALID_BODY") << body.substr(0, 80);
  }
  // Over the size limit the status is 413, though the code is the same as for the other bodies.
  Answer huge = post(a_, path, bj::serialize(bj::object{{"audio", std::string(41 * 1024 * 1024, 'A')}}));
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.code(), "INVALID_BODY");
  EXPECT_EQ(provider_.count(paths::groq_transcriptions), 0u);
}

// Without a provider the session still opens; only the transcription is refused, with a code in
// both the answer and the log.
TEST_F(ListenRoutes, WithoutASpeechToTextProviderTranscriptionSaysSo) {
  start(std::nullopt);
  a_ = platform_->open_session({kOwnerA, "a@example.test"}).access_token;
  ASSERT_EQ(create(a_, kS1).status, 200);
  Answer refused = transcribe(kS1, wav_of(800), "en");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.code(), "LOCAL_TRANSCRIPTION_NOT_CONFIGURED");
  EXPECT_NE(log_text().find("LOCAL_TRANSCRIPTION_NOT_CONFIGURED"), std::string::npos);
}

TEST(SpeechToTextTarget, EachProviderHasItsEndpointOrNone) {
  // The chat model is set to a name that no expected target has, so using it for speech by mistake
  // would show.
  auto config = [](records::AiProvider provider, std::optional<std::string> model = std::nullopt) {
    AiProviderConfig c;
    c.provider = provider;
    c.model = "chat-model";
    c.api_key = "key";
    c.transcription_model = std::move(model);
    return std::optional<AiProviderConfig>(c);
  };
  struct Case {
    std::optional<AiProviderConfig> config;
    std::optional<std::pair<std::string, std::string>> target;  // path, model
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {config(records::AiProvider::groq), std::pair{paths::groq_transcriptions, "whisper-large-v3-turbo"}},
      {config(records::AiProvider::openai), std::pair{paths::openai_transcriptions, "whisper-1"}},
      {config(records::AiProvider::openai, "gpt-4o-mini-transcribe"),
       std::pair{paths::openai_transcriptions, "gpt-4o-mini-transcribe"}},
      {config(records::AiProvider::openrouter), std::nullopt},
      {config(records::AiProvider::openrouter, "openai/whisper-1"),
       std::pair{paths::openrouter_transcriptions, "openai/whisper-1"}},
      {config(records::AiProvider::gemini, "whisper-1"), std::nullopt},
      {config(records::AiProvider::alibaba), std::nullopt},
  };
  // The result has two layers: an outer error for a configuration that is refused, and an inner
  // empty value for a provider without speech-to-text, which is no error. OpenRouter has a target
  // only when a model is named, and Gemini has none even then.
  for (const Case& c : cases) {
    auto target = speech_to_text_target(c.config);
    ASSERT_TRUE(target) << target.error();
    ASSERT_EQ(target->has_value(), c.target.has_value());
    if (!c.target) continue;
    EXPECT_EQ((*target)->path, c.target->first);
    EXPECT_EQ((*target)->model, c.target->second);
    EXPECT_EQ((*target)->api_key, "key");
  }
  // A bad model name is an error and not an empty target: line breaks, a quote, an empty name and
  // a space are all refused.
  for (const char* bad : {"whisper-1\r\nX: y", "model\"", "", "a b"})
    EXPECT_FALSE(speech_to_text_target(config(records::AiProvider::groq, std::string(bad)))) << bad;
}

// A later snapshot for the same session replaces the earlier one, so only revision 4 is left.
// Sessions are looked up only to see whether the id belongs to someone else.
TEST_F(ListenRoutes, DiagnosticsSnapshotsAreKeptForTheirAccount) {
  ASSERT_EQ(create(a_, kS1).status, 200);
  bj::object snapshot{{"id", kS1}, {"revision", 3}, {"phase", "listening"}, {"platform", "linux"}};
  Answer taken = post(a_, "session-telemetry", snapshot);
  ASSERT_EQ(taken.status, 200) << taken.body;
  snapshot["revision"] = 4;
  ASSERT_EQ(post(a_, "session-telemetry", snapshot).status, 200);
  EXPECT_EQ(telemetry_->snapshot(kOwnerA, kS1)->at("revision").as_int64(), 4);
  // A session that never reached the backend (its opening failed) has its snapshot too.
  ASSERT_EQ(post(a_, "session-telemetry", bj::object{{"id", kS2}, {"phase", "error"}}).status, 200);

  Answer others = post(b_, "session-telemetry", snapshot);
  EXPECT_EQ(others.status, 404);
  EXPECT_EQ(others.code(), "LISTEN_SESSION_NOT_FOUND");
  EXPECT_FALSE(telemetry_->snapshot(kOwnerB, kS1));
  for (const std::string& body : {std::string("[]"), std::string("{}"), std::string(R"({"id":7})"),
                                 std::string(R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301"})"),
                                 std::string(R"({"sessionId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})")}) {
    Answer refused = post(a_, "session-telemetry", body);
    EXPECT_EQ(refused.status, 400) << body;
    EXPECT_EQ(refused.code(), "INVALID_TELEMETRY") << body;
  }
  // The padding alone is as long as the cap, so the keys around it take the body over.
  bj::object big{{"id", kS1}, {"padding", std::string(SessionTelemetry::kSnapshotCap, 'x')}};
  EXPECT_EQ(post(a_, "session-telemetry", big).status, 413);
  // At most kSnapshotsKept per account: the oldest go first.
  for (std::uint64_t n = 0; n < SessionTelemetry::kSnapshotsKept; ++n)
    ASSERT_EQ(post(b_, "session-telemetry", bj::object{{"id", event_id(n + 1)}}).status, 200);
  // The account had no snapshot before the loop, as its earlier post was refused, so this is
  // exactly one too many: id 1 goes and id 2 stays.
  ASSERT_EQ(post(b_, "session-telemetry", bj::object{{"id", event_id(1000)}}).status, 200);
  EXPECT_FALSE(telemetry_->snapshot(kOwnerB, event_id(1)));
  EXPECT_TRUE(telemetry_->snapshot(kOwnerB, event_id(2)));
  EXPECT_TRUE(telemetry_->snapshot(kOwnerB, event_id(1000)));
}

}  // namespace
}  // namespace tolvek::local_platform
