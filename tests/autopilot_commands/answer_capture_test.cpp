// Answering a capture on the own-key route through the real dispatcher and stores: the fake
// platform serves the mode prompts and the signed-in session, the fake provider the answers.
#include <filesystem>
#include <fstream>
#include <future>

#include "base/uuid.hpp"
#include "command_fixture.hpp"

namespace tolvek::autopilot::test {
namespace {

// Follows one answer from end to end: the reply's fields, the request that the provider received,
// and the capture being used up.
TEST_F(AnswerCapture, TheStreamedAnswerBecomesTheValidatedResult) {
  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of(kBatch));
  seed_capture("capture-a", {"What is two plus two?", "Type your answer below"});
  const Reply r = call("autopilot_answer_capture", answer_args("capture-a"));
  ASSERT_TRUE(r.ok) << r.json;
  const bj::object result = bj::parse(r.json).as_object();
  EXPECT_EQ(result.at("captureId"), "capture-a");
  EXPECT_EQ(result.at("noteTitle"), "Simple arithmetic question");
  EXPECT_EQ(result.at("status"), "ok");
  // The count comes from the regions in the provider's answer, not from the lines seeded with the
  // capture.
  EXPECT_EQ(result.at("ignoredRegionCount"), 3);
  EXPECT_EQ(result.at("analysisSource").at("provider"), "groq");
  EXPECT_EQ(result.at("tasks").as_array().at(0).at("answer"), "The answer is four.");

  // What the provider got: the OCR text in the user message, our key, and the mode prompt.
  const auto sent = provider_.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("What is two plus two?"), std::string::npos);
  EXPECT_NE(sent[0].body.find("Answer as the candidate would."), std::string::npos);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer gsk-test");

  // The capture was taken: a second answer for it finds nothing.
  EXPECT_EQ(error_of(call("autopilot_answer_capture", answer_args("capture-a"))), kCaptureUnavailable);
  // False means that there was nothing to cancel: neither the finished run nor the refused one may
  // stay registered.
  EXPECT_FALSE(bj::value_to<bool>(bj::parse(call("autopilot_cancel_analysis").json)));
}

TEST_F(AnswerCapture, EveryRequestAndTheRunAreRecordedInThePerformanceLog) {
  // Written at once on this thread, so that the file is complete when the answer is.
  PerformanceLog log(process_performance_facts("0.3.17"), [](std::function<void()> job) { job(); },
                     PerformanceReporter{[](const boost::json::object&) {}, [](const boost::json::object&) {}});
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  auto path = init_performance_log(log, *dir);
  ASSERT_TRUE(path) << path.error();
  // This is well-formed JSON but not an answer object, so it passes the parser and fails
  // validation, which brings on the retry that the second queued answer serves.
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of("[1,2]")));
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of(kBatch)));
  seed_capture("capture-log", {"What is two plus two?"});
  ASSERT_TRUE(call("autopilot_answer_capture", answer_args("capture-log")).ok);

  std::vector<std::string> stages;
  std::optional<bj::object> run;
  // The request stages are gathered in file order, so their comparison also proves that the first
  // request was logged before the retry. The run has a record of its own, apart from those of its
  // requests.
  for (const auto& record : read_performance_records(*path)) {
    if (record.at("eventType") == "ai_request") stages.emplace_back(bj::value_to<std::string>(record.at("stage")));
    if (record.at("eventType") == "capture_analysis") run = record;
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"capture_primary", "capture_validation_retry"}));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->at("operationId"), "capture-log");
  EXPECT_EQ(run->at("captureMode"), "screenInstant");
  // The capture's own duration travels with the seeded capture and is not measured here.
  EXPECT_EQ(run->at("captureMs"), 42);
  EXPECT_EQ(run->at("retried"), true);
  EXPECT_EQ(run->at("inputStrategy"), "ocr_only");
  EXPECT_EQ(run->at("ignoredRegionCount"), 3);
  // The total is the analysis plus the 42 ms of the capture: an analysis of 100 ms gives 142. The
  // analysis time varies from run to run, so only the relation is checked.
  EXPECT_EQ(run->at("endToEndMs").to_number<std::int64_t>(), run->at("analysisMs").to_number<std::int64_t>() + 42);
  // The log is a local of this test, so it is uninstalled before it is destroyed; later work would
  // otherwise write to a dead object.
  install_performance_log(nullptr);
}

TEST_F(AnswerCapture, PreparationListsMissingDocumentsWithTheStatus) {
  const Reply r = call("autopilot_prepare", bj::object{{"projectId", "project-1"}});
  ASSERT_TRUE(r.ok) << r.json;
  const bj::object status = bj::parse(r.json).as_object();
  EXPECT_EQ(status.at("missingMaterials"), bj::array{});
  // With the platform configured the own-key preparation is left to the answer.
  EXPECT_EQ(status.at("sessionReady"), false);
  // A project id that would climb out of a directory must be refused; which error it gives is left
  // open.
  EXPECT_EQ(error_of(call("autopilot_prepare", bj::object{{"projectId", "../etc"}})).empty(), false);
}

TEST_F(AnswerCapture, ProgressResetsBeforeEachRequestAndStreamsThePieces) {
  // The first answer is streamed in full before it can be found invalid, so its pieces do reach
  // the progress callback and have to be discarded by the reset.
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of("this is not json")));
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of(kBatch)));
  seed_capture("capture-p", {"What is two plus two?"});
  // The callback owns shares in the list and the lock, so both stay alive for as long as any copy
  // of it does.
  auto messages = std::make_shared<std::vector<std::pair<std::string, bool>>>();
  auto lock = std::make_shared<std::mutex>();
  CaptureAnalysisInput input{"project-1", {},
                             [messages, lock](std::string_view text, bool reset) {
                               std::lock_guard l(*lock);
                               messages->emplace_back(std::string(text), reset);
                             },
                             "capture-p"};
  // Runs the task directly instead of through the command, so that the callback sees the text and
  // the reset flag as they are sent. It runs on the app's workers while this thread waits.
  auto done = runtime::spawn_on(app_.workers().executor(), run_capture_analysis_task(app_, store_, std::move(input)))
                  .blocking_join();
  ASSERT_TRUE(done) << done.error();
  // There are two layers of failure: the outer result tells whether the task could be joined, the
  // inner one whether the analysis succeeded.
  ASSERT_TRUE(*done) << done->error();
  std::string rebuilt;
  int resets = 0;
  // Replays the messages as a receiver would: a reset clears the text and anything else is
  // appended. No lock is needed here, because the task that writes the list has been joined.
  for (const auto& [text, reset] : *messages) {
    if (reset) {
      ++resets;
      rebuilt.clear();
    } else {
      rebuilt += text;
    }
  }
  EXPECT_EQ(resets, 2) << "one reset before the first request and one before its retry";
  // Only the second answer may remain; without the second reset the text would begin with "this is
  // not json".
  EXPECT_EQ(rebuilt, kBatch);
  const auto sent = provider_.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 2u);
  // The retry tells the model what was wrong with its first answer.
  EXPECT_NE(sent[1].body.find("Your previous answer failed validation: "), std::string::npos);
}

TEST_F(AnswerCapture, AnInvalidAnswerTwiceFailsWithTheRetrysMessage) {
  // The scripted stream serves every request to this path until it is replaced, so the retry gets
  // the same invalid answer.
  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of("still not json"));
  seed_capture("capture-b", {"What is two plus two?"});
  const std::string error = error_of(call("autopilot_answer_capture", answer_args("capture-b")));
  // The reply must be the retry's failure, marked as such at its end, and it names the provider
  // that was asked.
  EXPECT_TRUE(error.ends_with(std::string(kRetryAlsoFailed))) << error;
  EXPECT_NE(error.find("Groq"), std::string::npos) << error;
  EXPECT_EQ(provider_.count(paths::groq_chat), 2u) << "one retry, no more";
}

TEST_F(AnswerCapture, CancellingMidStreamEndsTheAnswer) {
  // The provider sends the first 40 bytes of an answer and then stalls without ending the stream,
  // so the run cannot finish by itself and only the cancellation can end it.
  provider_.answer(paths::groq_chat, tolvek::test::stalled_after(tolvek::test::stream_events_without_end(
                                         WireStyle::chat_completions, answer_of(kBatch.substr(0, 40)))));
  seed_capture("capture-c", {"What is two plus two?"});
  auto wait = start("autopilot_answer_capture", answer_args("capture-c"));
  // Waits until the request has reached the provider; a cancellation sent earlier could find no
  // run yet and would answer false.
  ASSERT_TRUE(eventually([&] { return provider_.count(paths::groq_chat) == 1; }));
  const Reply cancelled = call("autopilot_cancel_analysis");
  ASSERT_TRUE(cancelled.ok) << cancelled.json;
  // The reply is true only when a run was there to cancel, and once that run has ended the same
  // command answers false.
  EXPECT_EQ(cancelled.json, "true");
  EXPECT_EQ(error_of(wait()), kAnalysisCancelled);
  EXPECT_EQ(call("autopilot_cancel_analysis").json, "false");
}

// Only one analysis holds the slot at a time, and the newer one wins even if it then fails for a
// reason of its own.
TEST_F(AnswerCapture, ANewerAnswerTakesTheSlotOver) {
  provider_.answer(paths::groq_chat, tolvek::test::stalled_after(tolvek::test::stream_events_without_end(
                                         WireStyle::chat_completions, answer_of(kBatch.substr(0, 40)))));
  seed_capture("capture-d", {"What is two plus two?"});
  auto first = start("autopilot_answer_capture", answer_args("capture-d"));
  // The first run must have taken the capture and be waiting on the provider before the second
  // call, or the second could take the capture itself.
  ASSERT_TRUE(eventually([&] { return provider_.count(paths::groq_chat) == 1; }));
  // The second run is registered at once and cancels the first; its own capture is gone.
  EXPECT_EQ(error_of(call("autopilot_answer_capture", answer_args("capture-d"))), kCaptureUnavailable);
  // The first run's stream never ends, so this error can only come from the second run's
  // registration.
  EXPECT_EQ(error_of(first()), kAnalysisCancelled);
}

TEST_F(AnswerCapture, AMismatchedCaptureStaysForTheRightRequest) {
  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of(kBatch));
  seed_capture("capture-e", {"What is two plus two?"});
  // The id is compared before the capture is taken, so a request with the wrong id leaves it in
  // place for the call below.
  EXPECT_EQ(error_of(call("autopilot_answer_capture", answer_args("capture-x"))), kCaptureMismatch);
  EXPECT_TRUE(call("autopilot_answer_capture", answer_args("capture-e")).ok);
}

TEST_F(AnswerCapture, StatusBeforeAndAfterPreparation) {
  const Reply before = call("autopilot_status");
  ASSERT_TRUE(before.ok) << before.json;
  // The whole text is compared, not parsed fields, so the order of the keys and the defaults of an
  // empty workspace are fixed as well.
  EXPECT_EQ(before.json,
            R"({"cloudConfigured":true,"apiKeyConfigured":false,"customInstructions":"","materials":[],)"
            R"("mode":"auto","answerStyle":"auto","model":"qwen/qwen3.6-27b","profileConfigured":false,)"
            R"("sessionReady":false,"supportedOutputLanguages":null,"thinkingLevel":"minimal"})");
  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of(kBatch));
  seed_capture("capture-f", {"What is two plus two?"});
  ASSERT_TRUE(call("autopilot_answer_capture", answer_args("capture-f")).ok);
  // The answer prepares the session on its way, without a separate call to prepare, and the
  // session stays ready afterwards.
  EXPECT_EQ(bj::parse(call("autopilot_status").json).at("sessionReady"), true);
}

// Goes through three states of the file: broken, valid, and broken again after it was loaded.
TEST_F(AnswerCapture, TheWorkspaceFileIsReadOnceItHoldsAProfile) {
  auto dir = app_.app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  std::filesystem::create_directories(*dir);
  // Each call replaces the whole file. The stream is closed when the lambda returns, so the text
  // is on disk before the next status reads it.
  const auto write = [&](std::string_view text) {
    std::ofstream out(*dir / "autopilot-profile.json");
    ASSERT_TRUE(out << text);
  };
  // Nothing usable yet: the next status looks again.
  write("{broken");
  EXPECT_EQ(bj::parse(call("autopilot_status").json).at("profileConfigured"), false);
  // The unreadable file is kept under another name, so its content is not lost when a new profile
  // is written.
  EXPECT_TRUE(std::filesystem::exists(*dir / "autopilot-profile.json.corrupt"));
  write(R"({"materials":[],"customInstructions":"ci","mode":"auto","answerStyle":"auto",)"
        R"("model":"qwen/qwen3.6-27b","thinkingLevel":"minimal"})");
  EXPECT_EQ(bj::parse(call("autopilot_status").json).at("customInstructions"), "ci");
  // Held from then on: a changed file is not read again.
  write("{broken");
  // A second look at the file would find it broken and report profileConfigured as false, so these
  // values can only come from memory.
  const bj::value status = bj::parse(call("autopilot_status").json);
  EXPECT_EQ(status.at("profileConfigured"), true);
  EXPECT_EQ(status.at("customInstructions"), "ci");
}

// A screenshot kept with the capture (the platform is not configured on that path; seeded here).
const std::vector<std::uint8_t> kPng = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 1, 2, 3};
// A valid answer without tasks. It passes validation, so it does not cause a retry with the same
// text; its status is what makes the run turn to the screenshot.
const std::string kNeedsRecapture =
    R"({"status":"needs_recapture","tasks":[],"noteTitle":"Unclear capture",)"
    R"("summary":"The text on the screen is cut off and cannot be answered.","ignoredRegions":[]})";

TEST_F(AnswerCapture, TheScreenshotGoesOnlyWhereTheTextRouteCannotAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> answers;
    std::vector<bool> with_image;  // per request sent
    const char* status;
  };
  // The number of answers equals the number of requests expected, and with_image tells for each of
  // them whether the screenshot goes along. In the third case the text goes alone, comes back as
  // needs_recapture, and a second request with the picture gives "ok".
  const std::vector<Case> cases = {
      {"readable text answered at once", {"What is two plus two?"}, {kBatch}, {false}, "ok"},
      {"no text: the screenshot goes first", {"  ", ""}, {kBatch}, {true}, "ok"},
      {"text that needs the picture: one fallback", {"What is two plus two?"}, {kNeedsRecapture, kBatch},
       {false, true}, "ok"},
      {"the fallback's status stands", {"What is two plus two?"}, {kNeedsRecapture, kNeedsRecapture},
       {false, true}, "needs_recapture"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The provider keeps its requests across the cases, so each case looks only at those beyond
    // this count.
    const std::size_t before = provider_.count(paths::groq_chat);
    // The first answer replaces whatever repeats from the case before.
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      auto scripted = tolvek::test::stream_answer(WireStyle::chat_completions, answer_of(c.answers[i]));
      // The first answer is set with answer(), which replaces the one left over, and further ones
      // are queued behind it. Queueing them all would leave the old answer in front.
      if (i == 0) provider_.answer(paths::groq_chat, std::move(scripted));
      else provider_.queue(paths::groq_chat, std::move(scripted));
    }
    // Every case needs an id of its own, since an answered capture is used up.
    const std::string id = "capture-v" + std::to_string(n++);
    seed_capture(id, c.lines, kPng);
    const Reply r = call("autopilot_answer_capture", answer_args(id));
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(bj::parse(r.json).at("status"), bj::value(c.status));
    const auto sent = provider_.requests_to(paths::groq_chat);
    // Asserted and not just expected, because the loop below indexes the new requests by position.
    ASSERT_EQ(sent.size() - before, c.with_image.size());
    for (std::size_t i = 0; i < c.with_image.size(); ++i)
      EXPECT_EQ(sent[before + i].body.find("data:image/png;base64,") != std::string::npos, c.with_image[i]) << i;
  }
}

// Regeneration starts from questions instead of a stored capture, but follows the same rule of one
// retry after an answer that fails validation.
TEST_F(AnswerCapture, QuestionsAreAnsweredAgainWithARetryAndNoCapture) {
  // An empty object parses as JSON but lacks the fields of an answer, so it is refused and the
  // second queued answer is used.
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of("{}")));
  provider_.queue(paths::groq_chat, tolvek::test::stream_answer(WireStyle::chat_completions, answer_of(kBatch)));
  bj::object args{{"projectId", "project-1"}, {"questions", bj::array{"What is two plus two?"}},
                  {"sessionHistory", bj::array{}}, {"onProgress", "__CHANNEL__:3"}};
  const Reply r = call("autopilot_regenerate_answer", args);
  ASSERT_TRUE(r.ok) << r.json;
  const bj::object result = bj::parse(r.json).as_object();
  const std::string id = bj::value_to<std::string>(result.at("captureId"));
  // There is no capture to take an id from, so the result carries a newly made UUID.
  EXPECT_TRUE(base::parse_uuid_hyphenated(id)) << id;
  EXPECT_TRUE(result.at("generationMs").is_number());
  const auto sent = provider_.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].body.find("What is two plus two?"), std::string::npos);
  EXPECT_NE(sent[1].body.find("Your previous answer failed validation: "), std::string::npos);

  // A question of blanks counts as none. It is refused before any request goes out, which is why
  // the provider's count stays at 2.
  args["questions"] = bj::array{" "};
  EXPECT_EQ(error_of(call("autopilot_regenerate_answer", args)), "INVALID_REGENERATION_QUESTIONS");
  EXPECT_EQ(provider_.count(paths::groq_chat), 2u);
}

// The first answer succeeds and leaves an account cache behind; the second part then shows that
// this cache does not stand in for a platform that fails.
TEST_F(AnswerCapture, TheAccountIsReadAgainFirstAndItsFailureEndsTheAnswer) {
  const std::string me = std::string(tolvek::test::FakePlatform::kApiPrefix) + "me";
  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of(kBatch));
  seed_capture("capture-a", {"What is two plus two?"});
  ASSERT_TRUE(call("autopilot_answer_capture", answer_args("capture-a")).ok);
  // One answer reads the account once.
  EXPECT_EQ(fake_.count("GET", me), 1u);
  const auto cache = *app_.app_data_dir() / "account-cache.json";
  ASSERT_TRUE(std::filesystem::exists(cache));

  // The platform cannot say who is signed in: neither the answer nor the regeneration reaches the provider.
  fake_.set_fault("GET", me, {.status = 503, .body = "{}"});
  seed_capture("capture-b", {"What is two plus two?"});
  EXPECT_EQ(error_of(call("autopilot_answer_capture", answer_args("capture-b"))), "PLATFORM_UNAVAILABLE");
  // The blank question would be refused by itself with INVALID_REGENERATION_QUESTIONS. Getting the
  // platform's error instead shows that the account is read before the questions are checked.
  bj::object args{{"projectId", "project-1"}, {"questions", bj::array{" "}}, {"sessionHistory", bj::array{}},
                  {"onProgress", "__CHANNEL__:3"}};
  EXPECT_EQ(error_of(call("autopilot_regenerate_answer", args)), "PLATFORM_UNAVAILABLE");
  // The one request belongs to the first answer; neither of the failed calls added to it.
  EXPECT_EQ(provider_.count(paths::groq_chat), 1u);
}

// Without a platform configuration the own-key preparation runs, and since only the platform
// serves the mode prompts it fails plainly with the configuration's code and prepares nothing.
TEST(PrepareWithoutPlatform, FailsWithTheConfigurationsCodeAndPreparesNothing) {
  // The backend factory refers to this local, so it is declared before the app and the credential
  // store is reset at the end, before it goes.
  platform::test::CredentialKnobs credentials;
  os::reset_credential_store_for_testing();
  os::set_credential_backend_factory(
      [&credentials] { return std::make_unique<platform::test::ScriptedCredentials>(credentials); });
  providers::set_byok_debug_build_for_testing(true);
  config::GeneratedContext context = platform::test::platform_context("https://unused.example.test/");
  // Removing the plugin's entry is what makes the platform count as not configured; the address in
  // the context is then not used.
  std::erase_if(context.config.plugins, [](const auto& plugin) { return plugin.first == "tolvek-platform"; });
  desktop::App app(std::move(context), desktop::AppOptions{false, 4});
  providers::start_byok_store(app);
  app.manage(std::make_shared<context::ContextPresetsStore>());
  // The stores are built by hand here, because this test does not use the fixture of the tests
  // above.
  auto store = make_autopilot_store(app);
  app.manage(store);
  desktop::CommandTable table(autopilot_commands());

  // Sends a command through the real dispatcher and waits for its reply. Every command gets the
  // project id, also autopilot_status, which the tests above call without arguments.
  const auto call = [&](const std::string& name) {
    std::promise<Reply> replied;
    auto reply = replied.get_future();
    desktop::CommandCall c;
    c.name = name;
    c.payload = bj::object{{"projectId", "project-1"}};
    c.window = "main";
    c.app = &app;
    c.reply = desktop::CommandReply(
        [promise = std::make_shared<std::promise<Reply>>(std::move(replied))](bool ok, std::string text) {
          promise->set_value(Reply{ok, std::move(text)});
        });
    EXPECT_TRUE(desktop::dispatch_ipc_command(table, app.workers(), std::move(c)));
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return reply.get();
  };
  const Reply prepared = call("autopilot_prepare");
  EXPECT_FALSE(prepared.ok);
  // An error is sent as a JSON string, so the quotes belong to the expected text.
  EXPECT_EQ(prepared.json, "\"PLATFORM_NOT_CONFIGURED\"");
  const Reply status = call("autopilot_status");
  ASSERT_TRUE(status.ok) << status.json;
  // The failed preparation leaves the session as it was, and the status command itself still works
  // without a platform.
  EXPECT_EQ(bj::parse(status.json).at("sessionReady"), false);

  // Both pools are joined before the overrides are taken back, so that no task still running sees
  // the credential store or the build setting change under it.
  app.workers().join();
  app.blocking().join();
  // An empty value removes the override, so later tests in this process get the ordinary setting.
  providers::set_byok_debug_build_for_testing(std::nullopt);
  os::reset_credential_store_for_testing();
}

}  // namespace
}  // namespace tolvek::autopilot::test
