// The demo commands against the fake platform through the real dispatcher: the catalog handed on,
// a preparation with its request (asked again while the platform is still preparing), its
// recordings checked (good, truncated, oversized, wrong-rate and non-WAV audio), what the store
// keeps and for whom, a slow or waiting preparation cancelled or superseded.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "demo_fixture.hpp"
#include "records/account_records.hpp"
#include "voice/session/listen_codes.hpp"
#include "voice/demo/voice_demo_audio.hpp"
#include "voice/demo/voice_demo_prepare.hpp"

namespace tolvek::voice::test {
namespace {

using Scenario = tolvek::test::FakeDemoPlatform::Scenario;

TEST_F(DemoTest, TheCatalogIsThePlatformsAnswerWithTheSameContentForTheSignedInAccountOnly) {
  // The two replies share no members, so a command that read the catalog into fixed fields would
  // lose something. Comparing parsed values leaves key order and spacing out of it.
  for (const bj::object& reply : {bj::object{{"can_start", false}, {"remaining", 0}, {"extra", bj::array{1, "two"}}},
                                  bj::object{{"something", "else"}}}) {
    demo_.set_catalog(reply);
    auto answer = call("voice_demo_catalog", bj::object{{"owner", kAccountA}});
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(bj::parse(answer.json), reply);
  }
  // Counted after the replies above, so that the check below holds only if the wrong account is
  // refused before a request goes out.
  const std::size_t asked = fake_.count("GET", "/functions/v1/platform/v1/listen-demo");
  EXPECT_EQ(error_of(call("voice_demo_catalog", bj::object{{"owner", kAccountB}})), "ACCOUNT_CHANGED");
  EXPECT_EQ(fake_.count("GET", "/functions/v1/platform/v1/listen-demo"), asked) << "nothing is asked for another account";
  EXPECT_FALSE(call("voice_demo_catalog", bj::object{{"owner", "not a uuid"}}).ok);
}

// Follows one preparation from the request body to the store and on to the question a demo session
// answers, then empties the store and shows that the same lookup fails.
TEST_F(DemoTest, APreparationSendsItsIdAndContextAndKeepsTheScenariosForItsAccountAndProject) {
  const std::string wav = wav_file(tone(16000));
  demo_.set_scenarios({scenario("s1", "Tell me about yourself.", wav), scenario("s2", "Why us?", wav)});
  auto answer = call("voice_demo_prepare", prepare_args());
  ASSERT_TRUE(answer.ok) << answer.json;
  // The reply: the scenarios as received, recordings included, keys in their order.
  const records::PreparedDemo expected{{{"s1", "Tell me about yourself.", base64_of(wav)}, {"s2", "Why us?", base64_of(wav)}}};
  // Compared as text, not parsed as the catalog is, so a change of key order fails here too.
  EXPECT_EQ(answer.json, records::prepared_demo_to_json(expected));

  const auto bodies = demo_.prepare_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // Exactly the id and the context are sent, with the id first; an extra member would fail the
  // size check.
  ASSERT_EQ(bodies[0].size(), 2u);
  EXPECT_EQ(bodies[0].begin()->key(), "id");
  const std::string id(bodies[0].at("id").as_string());
  // Parsing alone might accept other spellings, so the id is written out again and must come back
  // unchanged. In the 8-4-4-4-12 layout, index 14 is the first digit of the third group (8 + 1 + 4
  // + 1), which holds the version.
  auto uuid = base::parse_uuid_hyphenated(id);
  ASSERT_TRUE(uuid) << id;
  EXPECT_EQ(base::to_string(*uuid), id) << "lower-case hyphenated";
  EXPECT_EQ(id[14], '4') << "a version-4 id";
  EXPECT_EQ(bodies[0].at("context"), bj::value(answer_context_));

  EXPECT_EQ(stored("s2").value().question, "Why us?");
  // An unknown id, another account and another project all give the same code, so the caller
  // cannot tell from it which of them did not match.
  EXPECT_EQ(stored("s3"), Result<records::Scenario>(fail(std::string(kDemoScenarioUnavailable))));
  EXPECT_EQ(stored("s1", kAccountB), Result<records::Scenario>(fail(std::string(kDemoScenarioUnavailable))));
  EXPECT_EQ(stored("s1", kAccountA, "project-two"), Result<records::Scenario>(fail(std::string(kDemoScenarioUnavailable))));

  // A demo session answers the scenario's question, whatever the transcription made of it.
  const DemoQuestion heard{"Note", "tell me about your shelf"};
  const auto owner = *base::parse_uuid(kAccountA);
  // Only the text is replaced: "Note" is kept from what was heard, while the misheard "shelf"
  // gives way to the stored question. Without a scenario id, what was heard passes through
  // unchanged.
  EXPECT_EQ(demo_question_text(app_, owner, kProject, std::string("s1"), heard),
            Result<DemoQuestion>(DemoQuestion{"Note", "Tell me about yourself."}));
  EXPECT_EQ(demo_question_text(app_, owner, kProject, std::nullopt, heard), Result<DemoQuestion>(heard));

  // Cancelling empties the store; cancelling again is no error.
  EXPECT_TRUE(call("voice_demo_cancel").ok);
  // Once the store is empty, a session with a scenario id gets an error; it does not fall back to
  // the transcription.
  EXPECT_EQ(demo_question_text(app_, owner, kProject, std::string("s1"), heard),
            Result<DemoQuestion>(fail(std::string(kDemoScenarioUnavailable))));
  auto again = call("voice_demo_cancel");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.json, "null");
}

TEST_F(DemoTest, EveryRecordingIsCheckedAndOneBadRecordingFailsThePreparationKeepingNothing) {
  // Each case breaks one property of an otherwise usable recording. The rates 7999 and 48001 lie
  // one hertz outside the limits accepted at the end of the test, so a comparison that is off by
  // one is caught at either end.
  const std::string good = wav_file(tone(8000));
  const struct {
    const char* what;
    std::string audio_base64;
  } cases[] = {
      {"truncated", base64_of(good.substr(0, good.size() / 2))},
      {"oversized (over a minute)", base64_of(wav_file(std::vector<std::int16_t>(16000 * 61, 5)))},
      {"at 7999 Hz", base64_of(wav_file(tone(8000), {.rate = 7999}))},
      {"at 48001 Hz", base64_of(wav_file(tone(8000), {.rate = 48001}))},
      {"stereo", base64_of(wav_file(tone(8000), {.channels = 2}))},
      {"not a WAV file", base64_of("ID3\x03 an mp3 file, say")},
      {"not base64", "UklGRiQ=!"},
  };
  for (const auto& c : cases) {
    // The good recording comes first, so a store filled scenario by scenario would still hold it
    // when the second one fails. Looking up "good" afterwards shows that the preparation is kept
    // whole or not at all.
    demo_.set_scenarios({{"good", "First?", base64_of(good)}, {"bad", "Second?", c.audio_base64}});
    EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args())), kInvalidDemoAudio) << c.what;
    EXPECT_EQ(stored("good"), Result<records::Scenario>(fail(std::string(kDemoScenarioUnavailable)))) << c.what;
  }
  // The edges of the rate range are accepted.
  for (std::uint32_t rate : {8000u, 48000u}) {
    // A quarter of the rate gives 2000 samples at 8000 Hz and 12000 at 48000 Hz, a quarter of a
    // second each, so the rate is what differs between the two runs and not the length.
    demo_.set_scenarios({{"edge", "Edge?", base64_of(wav_file(tone(rate / 4, rate), {.rate = rate}))}});
    auto answer = call("voice_demo_prepare", prepare_args());
    EXPECT_TRUE(answer.ok) << rate << ": " << answer.json;
  }
}

TEST_F(DemoTest, AnswersThatAreNoPreparedDemoAndFailuresBeforeTheRequestAreReportedAsTheirCodes) {
  // Bodies that cannot be read as a prepared demo share one code, whether they fail as JSON or
  // lack a member, while a refusal's own code reaches the caller unchanged.
  const struct {
    const char* what;
    tolvek::test::ScriptedAnswer answer;
    std::string error;
  } cases[] = {
      {"not JSON", tolvek::test::text_answer(200, "application/json", "<html>"), "INVALID_PLATFORM_RESPONSE"},
      {"no scenarios", tolvek::test::FakeDemoPlatform::json_answer(200, bj::object{{"demo", bj::array{}}}),
       "INVALID_PLATFORM_RESPONSE"},
      {"a scenario without audio",
       tolvek::test::FakeDemoPlatform::json_answer(
           200, bj::object{{"scenarios", bj::array{bj::object{{"id", "a"}, {"question", "q"}}}}}),
       "INVALID_PLATFORM_RESPONSE"},
      {"the platform's refusal",
       tolvek::test::FakeDemoPlatform::json_answer(409, bj::object{{"error", bj::object{{"code", "DEMO_EXHAUSTED"}}}}),
       "DEMO_EXHAUSTED"},
      // The body cap bounds what a recording can cost before it is looked at.
      {"a body over 16 MiB", tolvek::test::sized_answer(16 * 1024 * 1024 + 1024, 1024 * 1024, "application/json"),
       "PLATFORM_RESPONSE_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    demo_.set_prepare_answer(c.answer);
    EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args())), c.error) << c.what;
  }
  demo_.set_prepare_answer(std::nullopt);
  // The table above has already sent requests, so the three refusals below are measured against
  // this count and not against zero.
  const std::size_t sent = demo_.prepare_bodies().size();
  EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args(kAccountB))), "ACCOUNT_CHANGED");
  EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args(kAccountA, "missing"))), "PROJECT_NOT_FOUND");
  EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args(kAccountA, "broken"))), kDemoContextFailed);
  EXPECT_EQ(demo_.prepare_bodies().size(), sent) << "nothing is sent without an account check and a context";
}

TEST_F(DemoTest, ACancelWhileThePlatformPreparesEndsThePreparationAsCancelled) {
  demo_.set_scenarios({{"s1", "Question?", base64_of(wav_file(tone(8000)))}});
  auto gate = hold_prepare();
  auto preparing = call_later("voice_demo_prepare", prepare_args());
  // The cancel must find a request under way. Without this wait it could run before the
  // preparation has begun and would then have nothing to end.
  ASSERT_TRUE(eventually([&] { return fake_.count("POST", kDemoRoute) == 1; }));
  EXPECT_TRUE(call("voice_demo_cancel").ok);
  // Opened only after the cancel, so the platform's scenarios may still arrive; they must neither
  // turn the result into a success nor reach the store.
  gate->open();
  auto answer = preparing.get();
  EXPECT_EQ(error_of(answer), "ACTION_CANCELLED");
  EXPECT_EQ(stored("s1"), Result<records::Scenario>(fail(std::string(kDemoScenarioUnavailable))));
}

TEST_F(DemoTest, WhileThePlatformIsPreparingTheRequestIsSentAgainASecondLaterUntilTheScenariosCome) {
  demo_.set_scenarios({{"s1", "Question?", base64_of(wav_file(tone(8000)))}});
  // Two "still preparing" answers and then the scenarios make three requests in all.
  demo_.answer_preparing(2);
  auto answer = call("voice_demo_prepare", prepare_args());
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(stored("s1").value().question, "Question?");
  const auto bodies = demo_.prepare_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // Whole bodies are compared, id included, so the id has to be made once for each command and not
  // once for each request.
  EXPECT_EQ(bodies[1], bodies[0]) << "the same preparation is asked for again";
  EXPECT_EQ(bodies[2], bodies[0]);
  // Each request is measured from the one before it. Only the lower bound is checked, because a
  // busy machine can make the gap longer but must not make it shorter.
  const auto times = demo_.prepare_times();
  for (std::size_t k = 1; k < times.size(); ++k)
    EXPECT_GE(times[k] - times[k - 1], std::chrono::milliseconds(1000)) << "request " << k;
}

TEST_F(DemoTest, ACancelWhileWaitingForThePlatformToPrepareEndsThePreparationAndAsksNoMore) {
  demo_.set_scenarios({{"s1", "Question?", base64_of(wav_file(tone(8000)))}});
  // At a second or more between requests, a thousand such answers would take over a quarter of an
  // hour, so in practice only the cancel can end this preparation.
  demo_.answer_preparing(1000);
  auto preparing = call_later("voice_demo_prepare", prepare_args());
  // Answered at once with "DEMO_PREPARING": the command now waits a second before it asks again.
  ASSERT_TRUE(eventually([&] { return demo_.prepare_bodies().size() == 1; }));
  EXPECT_TRUE(call("voice_demo_cancel").ok);
  EXPECT_EQ(error_of(preparing.get()), "ACTION_CANCELLED");
  // The id tells this preparation's requests from those of the later one, which go to the same
  // route and are recorded in the same list.
  const bj::value first_id = demo_.prepare_bodies().front().at("id");
  auto asked_for_first = [&] {
    const auto bodies = demo_.prepare_bodies();
    return std::count_if(bodies.begin(), bodies.end(), [&](const bj::object& b) { return b.at("id") == first_id; });
  };
  const auto asked = asked_for_first();
  // One request has been seen already; a second may slip out if the cancel takes effect only after
  // the one-second wait has run out.
  EXPECT_LE(asked, 2);
  // A later preparation that waits out one answer "DEMO_PREPARING" of its own outlasts the first's
  // wait: the cancelled one has asked nothing more meanwhile, and nothing of it was kept.
  demo_.answer_preparing(1);
  demo_.set_scenarios({{"s2", "Another?", base64_of(wav_file(tone(8000)))}});
  auto later = call("voice_demo_prepare", prepare_args());
  ASSERT_TRUE(later.ok) << later.json;
  EXPECT_EQ(asked_for_first(), asked);
  EXPECT_FALSE(stored("s1"));
}

TEST_F(DemoTest, ASecondPreparationSupersedesTheFirstWhichEndsCancelledLeavingOnlyTheSecondsScenarios) {
  demo_.set_scenarios({{"first", "First?", base64_of(wav_file(tone(8000)))}});
  auto gate = hold_prepare(1);  // only the first request waits
  auto first = call_later("voice_demo_prepare", prepare_args());
  // The first request must be in flight before the second command starts, or the scheduler would
  // decide which of the two supersedes the other.
  ASSERT_TRUE(eventually([&] { return fake_.count("POST", kDemoRoute) == 1; }));
  demo_.set_scenarios({{"second", "Second?", base64_of(wav_file(tone(8000)))}});
  auto second = call_later("voice_demo_prepare", prepare_args(kAccountA, "project-two"));
  // The first gives up its request as soon as the second takes its place, without an answer.
  EXPECT_EQ(error_of(first.get()), "ACTION_CANCELLED");
  gate->open();  // the fake answers one request at a time: the held one goes first
  auto answered = second.get();
  ASSERT_TRUE(answered.ok) << answered.json;
  EXPECT_TRUE(stored("second", kAccountA, "project-two"));
  // Looked up under both projects, so the first scenario would be found whether it was kept under
  // its own project or under the second's.
  EXPECT_FALSE(stored("first", kAccountA, "project-two"));
  EXPECT_FALSE(stored("first"));
}

TEST_F(DemoTest, APoisonedStoreRefusesEveryDemoCommandWithDemoNotReady) {
  // A holder that failed midway leaves the store's lock poisoned.
  EXPECT_THROW((void)demo_store_->prepared.with_locked(
                   [](std::optional<PreparedDemoState>&) -> bool { throw std::runtime_error("failed while held"); }),
               std::runtime_error);
  // The exception leaves with_locked and the lock stays marked, so the commands below meet a
  // failed lock and not merely an empty store, which would give kDemoScenarioUnavailable for the
  // lookup.
  ASSERT_TRUE(demo_store_->prepared.poisoned());
  EXPECT_EQ(error_of(call("voice_demo_prepare", prepare_args())), kDemoNotReady);
  EXPECT_EQ(error_of(call("voice_demo_cancel")), kDemoNotReady);
  EXPECT_EQ(stored("s1"), Result<records::Scenario>(fail(std::string(kDemoNotReady))));
  // The refusal comes before anything is sent: a preparation that could not be stored costs the
  // platform no request.
  EXPECT_TRUE(demo_.prepare_bodies().empty());
}

}  // namespace
}  // namespace tolvek::voice::test
