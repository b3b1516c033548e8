// Cloud transcription against the fake platform over TLS: the request's form, the owner check and
// the answers, the language fallback, and the decoder's retry groups with the real transcriber.
#include "voice/session/transcription.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/base64.hpp"
#include "voice_pipeline/decoder_run.hpp"
#include "platform/platform_fixture.hpp"
#include "voice/pipeline/wav.hpp"

namespace tolvek::voice {
namespace {

namespace bj = boost::json;
using platform::test::kAccountA;
using platform::test::kAccountB;
using tolvek::test::RecordedRequest;
using tolvek::test::ScriptedAnswer;
using tolvek::test::text_answer;
using V = std::vector<std::string>;

// The same id goes into the scripted route and into the context's session id, so a request meets
// the script only if the transcriber builds its path from the context.
constexpr const char* kSession = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// The code sits under error.code, the shape from which the transcriber takes the string it returns
// as its error. The HTTP status is given separately, so a test can pair any status with any code.
ScriptedAnswer platform_error(std::uint16_t status, const std::string& code) {
  return text_answer(status, "application/json", bj::serialize(bj::object{{"error", bj::object{{"code", code}}}}));
}
ScriptedAnswer transcript(const std::string& text) {
  return text_answer(200, "application/json", bj::serialize(bj::object{{"text", text}}));
}

// Joins the real transcriber to a scripted route on the fake platform. A test calls script()
// first, then transcribe(), then reads bodies() to see what was sent. The switch that turns the
// language off outlives a context, so it is reset on both sides of a test; otherwise one test's
// refused language would change the requests of the next.
class TranscriptionTest : public platform::test::PlatformTest {
 protected:
  TranscriptionTest() {
    reset_transcription_language_for_testing();
    sign_in();
  }
  ~TranscriptionTest() override { reset_transcription_language_for_testing(); }

  // The route answers from the script (the last answer repeats) and keeps each request's body.
  void script(std::vector<ScriptedAnswer> answers) {
    // The answers are captured by value because the handler is called long after script() has
    // returned.
    fake_.set_api_handler("POST", route_, [this, answers](const RecordedRequest& request, const auto&) {
      std::lock_guard lock(mutex_);
      bodies_.push_back(bj::parse(request.body).as_object());
      // The body is already stored, so the count is at least one: with two answers, requests 1, 2
      // and 3 take indexes 0, 1 and 1. The list must not be empty. The count runs on over a second
      // script() call in the same test, so a new list of several answers starts at its first one
      // only after bodies_ is cleared.
      return answers[std::min(bodies_.size(), answers.size()) - 1];
    });
  }
  std::vector<bj::object> bodies() {
    // Returns a copy made under the lock, so a test can inspect it while the handler may still be
    // adding requests.
    std::lock_guard lock(mutex_);
    return bodies_;
  }

  std::shared_ptr<const TranscriptionContext> context(std::optional<std::string> language = std::nullopt,
                                                      const char* owner = kAccountA) {
    auto c = std::make_shared<TranscriptionContext>();
    // A plain pointer to the fixture's app: the context does not keep the app alive and must not
    // be used after the fixture is gone.
    c->app = &app_;
    c->session_id = *base::parse_uuid_hyphenated(kSession);
    c->owner = *base::parse_uuid_hyphenated(owner);
    c->language = std::move(language);
    return c;
  }
  Result<std::string> transcribe(std::shared_ptr<const TranscriptionContext> c, base::Bytes wav) {
    return run(transcribe_with_retry(std::move(c), std::move(wav)));
  }

  // Relative to the API prefix. The handler is registered with this short form, while recorded
  // targets and faults need kApiPrefix in front.
  const std::string route_ = std::string("sessions/") + kSession + "/transcribe";
  std::mutex mutex_;
  // Request bodies in order of arrival, guarded by mutex_. Their number also selects the next
  // scripted answer.
  std::vector<bj::object> bodies_;
};

TEST_F(TranscriptionTest, PostsTheFileAsBase64WithTheLanguageAndAnswersTheTextUnchanged) {
  script({text_answer(200, "application/json", R"({"text":"  Hello [Music] ","timing":{"a":1}})")});
  const base::Bytes wav = *encode_wav(std::vector<float>{0.5f, -0.5f, 0.0f});
  EXPECT_EQ(transcribe(context("de"), wav), Result<std::string>("  Hello [Music] "));
  const auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  // Compares the whole object, so an additional key in the body would fail here too.
  EXPECT_EQ(sent[0], (bj::object{{"audio", base::base64_encode(wav)}, {"language", "de"}}));
  const auto request = fake_.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, std::string(tolvek::test::FakePlatform::kApiPrefix) + route_);
  EXPECT_TRUE(request.header("Authorization").starts_with("Bearer "));
  // Without a language the key is left out.
  EXPECT_EQ(transcribe(context(), wav), Result<std::string>("  Hello [Music] "));
  EXPECT_FALSE(bodies().back().contains("language"));
}

TEST_F(TranscriptionTest, RepliesAndRefusals) {
  struct Case {
    ScriptedAnswer answer;
    std::string expected;  // the text, or the error code
    bool ok;
  };
  // A 200 without a text, or with broken JSON, becomes INVALID_PLATFORM_RESPONSE. A coded error
  // passes through as it is, and a plain-text 503, which has no code to read, becomes
  // PLATFORM_UNAVAILABLE.
  const std::vector<Case> cases = {
      {text_answer(200, "application/json", R"({"text":"no timing"})"), "no timing", true},
      {text_answer(200, "application/json", R"({"timing":[]})"), "INVALID_PLATFORM_RESPONSE", false},
      {text_answer(200, "application/json", R"({"text":"x"} trailing)"), "INVALID_PLATFORM_RESPONSE", false},
      {platform_error(429, "RATE_LIMITED"), "RATE_LIMITED", false},
      {platform_error(502, "PROVIDER_ERROR"), "PROVIDER_ERROR", false},
      {text_answer(503, "text/plain", "down"), "PLATFORM_UNAVAILABLE", false},
  };
  for (const Case& c : cases) {
    // bodies_ keeps growing over the cases, but a list of one answer is always read at index 0.
    script({c.answer});
    auto got = transcribe(context(), {1, 2, 3});
    EXPECT_EQ(got ? *got : got.error(), c.expected);
    EXPECT_EQ(got.has_value(), c.ok) << c.expected;
  }
}

TEST_F(TranscriptionTest, AnotherSignedInAccountIsRefusedBeforeAnythingIsSent) {
  script({transcript("never")});
  // The fixture is signed in as account A, so a context owned by B no longer matches. Had the
  // request gone out, the scripted success would have come back instead of an error.
  auto got = transcribe(context(std::nullopt, kAccountB), {1});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "ACCOUNT_CHANGED");
  EXPECT_TRUE(bodies().empty());
}

TEST_F(TranscriptionTest, NoReplyWithinTheLimitIsAProviderTimeout) {
  script({transcript("too late")});
  // The stall holds back the scripted reply, so the time limit has to end the call.
  fake_.set_fault("POST", std::string(tolvek::test::FakePlatform::kApiPrefix) + route_,
                  tolvek::test::FakePlatform::Fault{.stall = true});
  // Calls the platform function directly because it takes the limit as an argument; 300 ms keeps
  // the test short.
  auto body = [](desktop::App& app) -> boost::asio::awaitable<Result<std::string>> {
    std::string audio = "AAAA";
    std::optional<std::string> language;
    auto got = co_await platform::transcribe_segment(app, *base::parse_uuid_hyphenated(kSession),
                                                     *base::parse_uuid_hyphenated(kAccountA), std::move(audio),
                                                     std::move(language), std::chrono::milliseconds(300));
    co_return got;
  };
  auto got = run(body(app_));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "PROVIDER_TIMEOUT");
}

TEST_F(TranscriptionTest, ARefusedBodyIsSentOnceMoreWithoutTheLanguageAndTheLanguageStaysOff) {
  script({platform_error(400, "INVALID_BODY"), transcript("second try")});
  EXPECT_EQ(transcribe(context("fr"), {1}), Result<std::string>("second try"));
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("language"), "fr");
  EXPECT_FALSE(sent[1].contains("language"));
  // The switch is set here because the request without the language succeeded. When that one is
  // refused as well, it stays unset, as the next test checks.
  EXPECT_TRUE(transcription_language_disabled());
  // Later requests, of a new session's context too, leave the language out.
  EXPECT_EQ(transcribe(context("fr"), {2}), Result<std::string>("second try"));
  // Two requests from the first call and one from this call: the language is not tried again
  // first.
  EXPECT_EQ(bodies().size(), 3u);
  EXPECT_FALSE(bodies().back().contains("language"));
}

TEST_F(TranscriptionTest, ARefusedBodyWithoutALanguageOrTwiceIsReturned) {
  script({platform_error(400, "INVALID_BODY")});
  auto without = transcribe(context(), {1});
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "INVALID_BODY");
  EXPECT_EQ(bodies().size(), 1u) << "no second request without a language sent";
  auto twice = transcribe(context("fr"), {1});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "INVALID_BODY");
  // One request from the call without a language, then two from this call: one with the language
  // and one without.
  EXPECT_EQ(bodies().size(), 3u);
  EXPECT_FALSE(transcription_language_disabled());
}

TEST_F(TranscriptionTest, NetworkAndLeaseFailuresWhileTheSessionStopsAreListenFinishing) {
  auto [stop_sender, stop_receiver] = runtime::make_watch(false);
  // context() hands out a pointer to const, so a mutable copy is made to add the stop signal.
  auto c = std::make_shared<TranscriptionContext>(*context());
  c->stopping.emplace(stop_receiver);
  script({platform_error(403, "LISTEN_LEASE_REQUIRED")});
  EXPECT_EQ(transcribe(c, {1}).error(), "LISTEN_LEASE_REQUIRED");
  stop_sender.send(true);
  // The platform's answer is the same 403 as before; only the watch value has changed, and with it
  // the reported code.
  EXPECT_EQ(transcribe(c, {1}).error(), "LISTEN_FINISHING");
  script({platform_error(429, "RATE_LIMITED")});
  EXPECT_EQ(transcribe(c, {1}).error(), "RATE_LIMITED") << "other codes stay as they are";
}

// The decoder with the real transcriber: which failures it retries and how often.
class DecoderRetryTest : public TranscriptionTest {
 protected:
  // Pushes one segment and reads events up to the first that is not "ready": a text, a failure, or
  // the end itself. Only then is stop set, so the stop cannot cut the retries short, and the
  // remaining events are drained up to the finish.
  std::vector<std::string> decode_one(std::vector<ScriptedAnswer> answers, std::chrono::milliseconds budget) {
    script(std::move(answers));
    test::DecoderRun run(make_transcriber(context()), app_.workers().executor(),
                         DecoderRetryPolicy{.step = std::chrono::milliseconds(5), .budget = budget});
    run.push(0, 1000, 1);
    std::vector<SpeechWorkerEvent> events;
    while (auto e = run.next()) {
      events.push_back(std::move(*e));
      if (!std::holds_alternative<WorkerReady>(events.back())) break;
    }
    run.stop->store(true);
    for (auto& e : run.until_finished()) events.push_back(std::move(e));
    return test::kinds(events);
  }
};

TEST_F(DecoderRetryTest, RetryGroupsAgainstThePlatform) {
  using std::chrono::milliseconds;
  struct Case {
    std::vector<ScriptedAnswer> answers;
    std::chrono::milliseconds budget;
    V events;
    std::size_t requests;  // 0: at least two (the budget decides)
  };
  // Provider failures end after three requests, however much budget is left. Rate limits, a
  // transcription in progress and an unavailable platform may go beyond three: the third case
  // succeeds on its fifth request. A missing lease is retried until its 150 ms are used up.
  // Rejected audio fails at once, and LISTEN_FINISHING ends the run without a failure event.
  const std::vector<Case> cases = {
      {{platform_error(504, "PROVIDER_TIMEOUT")}, milliseconds(60'000),
       V{"ready", "failed: PROVIDER_TIMEOUT", "finished"}, 3},
      {{platform_error(502, "PROVIDER_ERROR"), platform_error(503, "PROVIDER_RATE_LIMITED"), transcript("third")},
       milliseconds(60'000), V{"ready", "text: third", "finished"}, 3},
      {{platform_error(429, "RATE_LIMITED"), platform_error(429, "RATE_LIMITED"), platform_error(409, "TRANSCRIPTION_IN_PROGRESS"),
        platform_error(503, "PLATFORM_UNAVAILABLE"), transcript("fifth")},
       milliseconds(60'000), V{"ready", "text: fifth", "finished"}, 5},
      {{platform_error(403, "LISTEN_LEASE_REQUIRED")}, milliseconds(150),
       V{"ready", "failed: LISTEN_LEASE_REQUIRED", "finished"}, 0},
      {{platform_error(400, "AUDIO_REJECTED")}, milliseconds(60'000), V{"ready", "failed: AUDIO_REJECTED", "finished"}, 1},
      {{platform_error(422, "LISTEN_FINISHING")}, milliseconds(60'000), V{"ready", "finished"}, 1},
  };
  for (const Case& c : cases) {
    {
      // Clearing also restarts the choice of answers, which goes by the number of stored bodies.
      // Without it, a later case would begin in the middle of its list.
      std::lock_guard lock(mutex_);
      bodies_.clear();
    }
    EXPECT_EQ(decode_one(c.answers, c.budget), c.events) << c.events[1];
    if (c.requests)
      EXPECT_EQ(bodies().size(), c.requests) << c.events[1];
    else
      EXPECT_GE(bodies().size(), 2u) << c.events[1];
  }
}

}  // namespace
}  // namespace tolvek::voice
