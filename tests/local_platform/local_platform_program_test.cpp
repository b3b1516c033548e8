// The local development backend as a program, with Tolvek's own platform client pointed at it as a
// debug build finds it: sign-in with the printed code, state that survives a restart of the
// backend, cloud actions answered by the configured provider (the fake AI provider stands in for a
// real one) or refused with an explicit code, the stand-in provider page, the explicit refusals
// of the Listen demo and updates, what a kill in the middle of a state write leaves, and a request
// whose head is too long.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "autopilot/capture_validation.hpp"
#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "http/program_clients.hpp"
#include "local_platform/local_platform_fixture.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace tolvek::local_platform::test {
namespace {

namespace paths = tolvek::test::provider_paths;

unsigned mode_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

bj::object start_action(LocalPlatformTest& t, const std::string& owner, const std::string& id) {
  auto answer = t.start_cloud_action(
      owner, bj::object{{"id", id}, {"kind", "screen"}, {"session_id", nullptr}, {"text", kCaptureInput}});
  EXPECT_TRUE(answer.ok) << answer.json;
  auto value = bj::parse(answer.json);
  return value.is_object() ? value.as_object() : bj::object{};
}

// The names of the folder's files that are temporary copies of an atomic write.
std::vector<std::string> temporary_files_in(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (base::is_temporary_file_name(entry.path().filename().string())) found.push_back(entry.path().filename().string());
  return found;
}

// Waits on an inotify descriptor watching IN_CREATE until a temporary copy is made there.
bool wait_for_temporary_file(int watch, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  alignas(inotify_event) char events[4096];
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    pollfd ready{watch, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && base::is_temporary_file_name(event->name)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

using LocalPlatformProgram = LocalPlatformTest;

TEST_F(LocalPlatformProgram, SignInWithThePrintedCodeAndTheStateSurvivesARestart) {
  start_backend();
  start_app();
  // The debug build reports the local backend in use.
  auto status = call("debug_backend_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json, R"({"selected":"local","local_available":true,"local_active":true})");

  const std::string user = sign_in("new.user@example.test");
  ASSERT_FALSE(user.empty());
  auto me = call("account_me");
  ASSERT_TRUE(me.ok) << me.json;
  EXPECT_EQ(bj::parse(me.json).at_pointer("/profile/user_id"), bj::value(user));

  // A wrong code is refused.
  const std::size_t before = backend_->line_count();
  ASSERT_TRUE(call("account_send_otp", {{"email", "new.user@example.test"}}).ok);
  auto code = backend_->wait_for_code("new.user@example.test", before, std::chrono::seconds(20));
  ASSERT_TRUE(code) << code.error();
  const std::string wrong = (*code == "000000") ? "111111" : "000000";
  EXPECT_FALSE(call("account_verify_otp", {{"email", "new.user@example.test"}, {"code", wrong}}).ok);

  // The state is private and kept; the code is in the log too.
  EXPECT_EQ(mode_of(state_dir_ + "/state.json"), 0600u);
  EXPECT_EQ(mode_of(state_dir_ + "/ca-key.pem"), 0600u);
  EXPECT_EQ(mode_of(state_dir_ + "/local-platform.log"), 0600u);
  EXPECT_NE(file_text(state_dir_ + "/local-platform.log").find("E-mail code for new.user@example.test: " + *code),
            std::string::npos);
  const std::string authority = file_text(state_dir_ + "/ca.pem");

  // Restarted, the backend keeps its authority, its address, the account and the session: Tolvek's
  // signed-in session goes on without a new sign-in.
  const std::string url = backend_->url();
  backend_->stop();
  EXPECT_FALSE(std::filesystem::exists(state_dir_ + "/handoff.json"));
  start_backend();
  EXPECT_EQ(backend_->url(), url);
  EXPECT_EQ(file_text(state_dir_ + "/ca.pem"), authority);
  me = call("account_me");
  ASSERT_TRUE(me.ok) << me.json;
  EXPECT_EQ(bj::parse(me.json).at_pointer("/profile/user_id"), bj::value(user));
  // A later sign-in with the same address is the same account.
  EXPECT_EQ(sign_in("new.user@example.test"), user);
}

TEST_F(LocalPlatformProgram, ACloudActionIsAnsweredByTheConfiguredProviderAndTheKeyIsNeverShown) {
  tolvek::test::FakeProvider provider;
  tolvek::test::ProviderAnswer answer;
  answer.model = "qwen/qwen3.6-27b";
  answer.pieces = {kBatch.substr(0, 40), kBatch.substr(40, 60), kBatch.substr(100)};
  provider.stream(paths::groq_chat, tolvek::test::WireStyle::chat_completions, answer);
  start_backend(groq_through(provider));
  start_app();
  const std::string user = sign_in("capture@example.test");
  ASSERT_FALSE(user.empty());

  const std::string id = "3b241101-e2bb-4255-8caf-4136c566a962";
  bj::object snapshot = start_action(*this, user, id);
  ASSERT_EQ(snapshot["status"], "completed") << bj::serialize(snapshot);
  EXPECT_EQ(snapshot["source"], (bj::object{{"provider", "groq"}, {"model", "qwen/qwen3.6-27b"}}));
  // The result is the provider's capture answer, and Tolvek accepts it as one.
  auto checked = autopilot::validate_cloud_capture_result(id, std::nullopt, snapshot["result"].as_string(),
                                                           records::AnalysisSource{"qwen/qwen3.6-27b", records::AiProvider::groq});
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->note_title, "Simple arithmetic question");
  ASSERT_EQ(checked->tasks.size(), 1u);
  EXPECT_EQ(checked->tasks[0].answer, "The answer is four.");

  // The provider got the capture, the project's instructions and the mode, with the key.
  const auto sent = provider.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kSecretKey);
  EXPECT_NE(sent[0].body.find("What is 2+2?"), std::string::npos);
  EXPECT_NE(sent[0].body.find("Answer briefly."), std::string::npos);
  EXPECT_NE(sent[0].body.find("quiz or test"), std::string::npos);

  // Read again, the action keeps its answer.
  auto again = call("cloud_action_get", {{"owner", user}, {"id", id}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(bj::parse(again.json).at("status"), "completed");

  // The key is in neither the console, the log nor the state.
  EXPECT_EQ(everything_printed().find(kSecretKey), std::string::npos);
  EXPECT_EQ(file_text(state_dir_ + "/local-platform.log").find(kSecretKey), std::string::npos);
  EXPECT_EQ(file_text(state_dir_ + "/state.json").find(kSecretKey), std::string::npos);
}

TEST_F(LocalPlatformProgram, ACaptureOnThePlatformRouteGetsTheProvidersAnswer) {
  tolvek::test::FakeProvider provider;
  tolvek::test::ProviderAnswer answer;
  answer.model = "qwen/qwen3.6-27b";
  answer.pieces = {kBatch};
  provider.stream(paths::groq_chat, tolvek::test::WireStyle::chat_completions, answer);
  start_backend(groq_through(provider));
  start_app();
  const std::string user = sign_in("route@example.test");
  ASSERT_FALSE(user.empty());

  // A kept capture, as the capture command leaves it.
  autopilot::CaptureRecord record;
  record.id = "capture-1";
  record.captured_at = autopilot::Clock::now();
  record.capture_ms = 40;
  record.mode = records::CaptureMode::screen_instant;
  record.blocks.push_back(records::OcrBlock{"What is two plus two?", std::nullopt, {0, 0, 1, 0.1}});
  autopilot::store_active_capture(*app_, *autopilot_, std::move(record));

  // The core's own request text, the action on the backend, the core's check of its answer.
  auto input = call("autopilot_cloud_input",
                    {{"captureId", "capture-1"}, {"projectId", "project-1"}, {"sessionHistory", bj::array{}}});
  ASSERT_TRUE(input.ok) << input.json;
  const std::string id = "6a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
  auto started = start_cloud_action(user, bj::object{{"id", id}, {"kind", "screen"}, {"session_id", nullptr},
                                                     {"text", bj::parse(input.json).as_string()}});
  ASSERT_TRUE(started.ok) << started.json;
  auto snapshot = bj::parse(started.json).as_object();
  ASSERT_EQ(snapshot.at("status"), "completed") << started.json;
  auto result = call("autopilot_cloud_result", {{"captureId", "capture-1"},
                                                {"generationMs", 120},
                                                {"result", snapshot.at("result")},
                                                {"source", snapshot.at("source")}});
  ASSERT_TRUE(result.ok) << result.json;
  auto shown = bj::parse(result.json);
  EXPECT_EQ(shown.at("noteTitle"), "Simple arithmetic question");
  EXPECT_EQ(shown.at_pointer("/analysisSource/provider"), "groq");
  EXPECT_EQ(shown.at_pointer("/tasks/0/answer"), "The answer is four.");
  const auto sent = provider.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("What is two plus two?"), std::string::npos);
}

// The scope the model is told comes from the input the core sent: a capture's lines are a capture of
// the screen, the typed questions of a regenerated answer are not.
TEST_F(LocalPlatformProgram, TheModelIsToldWhetherTheInputIsAScreenCapture) {
  constexpr std::string_view kFullScreen = "This OCR comes from a user-chosen full-screen capture.";
  constexpr std::string_view kRegion = "This OCR comes from a user-selected region.";
  tolvek::test::FakeProvider provider;
  tolvek::test::ProviderAnswer answer;
  answer.model = "qwen/qwen3.6-27b";
  answer.pieces = {kBatch};
  provider.stream(paths::groq_chat, tolvek::test::WireStyle::chat_completions, answer);
  start_backend(groq_through(provider));
  start_app();
  const std::string user = sign_in("scope@example.test");
  ASSERT_FALSE(user.empty());

  struct Case {
    const char* name;
    const char* command;
    bj::object args;
    std::string_view told;
    std::string_view not_told;
  };
  const Case cases[] = {
      {"a capture", "autopilot_cloud_input",
       {{"captureId", "capture-1"}, {"projectId", "project-1"}, {"sessionHistory", bj::array{}}}, kFullScreen, kRegion},
      {"a regenerated answer", "autopilot_regeneration_input",
       {{"projectId", "project-1"}, {"questions", bj::array{"What is two plus two?"}}, {"sessionHistory", bj::array{}}},
       kRegion, kFullScreen},
  };
  const char* ids[] = {"0b6f6d1e-2a3c-4d5e-8f70-81a2b3c4d5e6", "1c7a7e2f-3b4d-4e6f-9a81-92b3c4d5e6f7"};
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    autopilot::CaptureRecord record;
    record.id = "capture-1";
    record.captured_at = autopilot::Clock::now();
    record.mode = records::CaptureMode::screen;
    record.blocks.push_back(records::OcrBlock{"What is two plus two?", std::nullopt, {0, 0, 1, 0.1}});
    autopilot::store_active_capture(*app_, *autopilot_, std::move(record));
    auto input = call(c.command, c.args);
    ASSERT_TRUE(input.ok) << input.json;
    auto started = start_cloud_action(user, bj::object{{"id", ids[asked]}, {"kind", "screen"}, {"session_id", nullptr},
                                                       {"text", bj::parse(input.json).as_string()}});
    ASSERT_TRUE(started.ok) << started.json;
    EXPECT_EQ(bj::parse(started.json).at("status"), "completed") << started.json;
    const auto sent = provider.requests_to(paths::groq_chat);
    ASSERT_EQ(sent.size(), ++asked);
    EXPECT_NE(sent.back().body.find(c.told), std::string::npos) << sent.back().body;
    EXPECT_EQ(sent.back().body.find(c.not_told), std::string::npos) << sent.back().body;
  }
}

TEST_F(LocalPlatformProgram, AProviderRefusalFailsTheActionWithoutShowingTheKey) {
  tolvek::test::FakeProvider provider;
  provider.answer(paths::groq_chat, tolvek::test::error_answer(401, std::string("Invalid API Key: ") + kSecretKey));
  start_backend(groq_through(provider));
  start_app();
  const std::string user = sign_in("refused@example.test");
  ASSERT_FALSE(user.empty());
  bj::object snapshot = start_action(*this, user, "5e2f1a3b-7c4d-4e8f-9a0b-1c2d3e4f5a6b");
  EXPECT_EQ(snapshot["status"], "failed") << bj::serialize(snapshot);
  EXPECT_EQ(snapshot["error_code"], "PROVIDER_ERROR");
  EXPECT_TRUE(snapshot["result"].is_null());
  // The provider's refusal is told, with the key it quoted filtered out as every echoed secret is.
  EXPECT_NE(everything_printed().find("PROVIDER_ERROR"), std::string::npos);
  EXPECT_NE(everything_printed().find("Invalid API Key: [Filtered]"), std::string::npos) << everything_printed();
  EXPECT_EQ(everything_printed().find(kSecretKey), std::string::npos) << everything_printed();
  EXPECT_EQ(file_text(state_dir_ + "/local-platform.log").find(kSecretKey), std::string::npos);
}

TEST_F(LocalPlatformProgram, WithoutAProviderACloudActionFailsWithAnExplicitCode) {
  start_backend();
  start_app();
  const std::string user = sign_in("noai@example.test");
  ASSERT_FALSE(user.empty());
  bj::object snapshot = start_action(*this, user, "9f8e7d6c-5b4a-4392-8170-615243342516");
  EXPECT_EQ(snapshot["status"], "failed") << bj::serialize(snapshot);
  EXPECT_EQ(snapshot["error_code"], "LOCAL_AI_PROVIDER_NOT_CONFIGURED");
  EXPECT_TRUE(snapshot["result"].is_null());
  EXPECT_NE(everything_printed().find("LOCAL_AI_PROVIDER_NOT_CONFIGURED"), std::string::npos);
}

TEST_F(LocalPlatformProgram, AHalfGivenProviderOrAConfigFileOthersMayReadStopsTheStart) {
  auto half = LocalBackend::start({state_dir_, 0, {{"TOLVEK_LOCAL_AI_PROVIDER", "groq"}}, std::chrono::seconds(30)});
  ASSERT_FALSE(half);
  EXPECT_NE(half.error().find("needs a provider, a model and a key"), std::string::npos) << half.error();

  std::filesystem::create_directories(state_dir_);
  {
    std::ofstream(state_dir_ + "/config.json") << R"({"ai":{"provider":"groq","model":"m","apiKey":"k"}})";
  }
  ::chmod((state_dir_ + "/config.json").c_str(), 0644);
  auto open = LocalBackend::start({state_dir_, 0, {}, std::chrono::seconds(30)});
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().find("may be read by others"), std::string::npos) << open.error();
  EXPECT_EQ(open.error().find("\"k\""), std::string::npos);

  ::chmod((state_dir_ + "/config.json").c_str(), 0600);
  start_backend();
  EXPECT_NE(everything_printed().find("answered by groq with the model m"), std::string::npos) << everything_printed();
}

TEST_F(LocalPlatformProgram, TheProviderPageSignsInAsTheNamedAddress) {
  start_backend();
  // The console says at start how to sign in.
  const auto lines = backend_->lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("To sign in: enter any e-mail address in Tolvek; its code appears here");
  }));
  const std::string verifier = "local-verifier-0123456789-abcdefghijklmnopqrstuvwxyz";
  const std::string challenge = base::base64url_encode(base::sha256(verifier));
  auto authorize = exchange(*backend_, "GET",
                            "auth/v1/authorize?provider=google&code_challenge=" + challenge +
                                "&code_challenge_method=s256&redirect_to=http%3A%2F%2F127.0.0.1%3A9%2Fcallback",
                            {}, {});
  ASSERT_EQ(authorize.status, 302) << authorize.body;
  ASSERT_TRUE(authorize.location.starts_with(backend_->url() + "local-identity/authorize?provider=google&state="))
      << authorize.location;
  const std::string page_path = authorize.location.substr(backend_->url().size());
  auto page = exchange(*backend_, "GET", page_path, {}, {});
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Sign in with Google"), std::string::npos);
  const std::string state = page_path.substr(page_path.find("state=") + 6);

  auto finished = exchange(*backend_, "POST", "local-identity/authorize",
                           "provider=google&state=" + state + "&email=page.user%40example.test&action=continue",
                           {{"Content-Type", "application/x-www-form-urlencoded"}});
  ASSERT_EQ(finished.status, 303) << finished.body;
  ASSERT_TRUE(finished.location.starts_with("http://127.0.0.1:9/callback?code=")) << finished.location;
  const std::string code = finished.location.substr(finished.location.find("code=") + 5);
  auto token = exchange(*backend_, "POST", "auth/v1/token?grant_type=pkce",
                        bj::serialize(bj::object{{"auth_code", code}, {"code_verifier", verifier}}),
                        {{"Content-Type", "application/json"}});
  ASSERT_EQ(token.status, 200) << token.body;
  EXPECT_EQ(bj::parse(token.body).at_pointer("/user/email"), "page.user@example.test");

  // The same state cannot finish twice; a cancel sends the error back.
  auto replay = exchange(*backend_, "POST", "local-identity/authorize",
                         "provider=google&state=" + state + "&email=other%40example.test&action=continue",
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
  EXPECT_EQ(replay.status, 400);
}

TEST_F(LocalPlatformProgram, AnUnreadableStateStopsTheStartAndIsLeftAsItWas) {
  std::filesystem::create_directories(state_dir_);
  std::ofstream(state_dir_ + "/state.json") << R"({"platform":{"version":1,"serial":0,"accounts":"oops"}})";
  auto started = LocalBackend::start({state_dir_, 0, {}, std::chrono::seconds(30)});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("state.json does not read"), std::string::npos) << started.error();
  EXPECT_EQ(file_text(state_dir_ + "/state.json"), R"({"platform":{"version":1,"serial":0,"accounts":"oops"}})");
  EXPECT_FALSE(std::filesystem::exists(state_dir_ + "/handoff.json"));
}

// A kill in the middle of a write of state.json leaves the write's temporary copy of the whole
// state, accounts and tokens; the next start removes such copies and nothing else.
TEST_F(LocalPlatformProgram, CopiesLeftByAKilledStateWriteGoAtTheNextStartAndNothingElseDoes) {
  start_backend();
  ASSERT_FALSE(access_token_for(*backend_, "kept@example.test").empty());
  // Killed the moment a write of the state (for the account a code request makes) has made its copy;
  // on a fast file system (tmpfs) a kill may come too late, so it takes a few tries there.
  bool left = false;
  for (int attempt = 0; attempt < 40 && !left; ++attempt) {
    if (!backend_) {
      ASSERT_NO_FATAL_FAILURE(start_backend());
    }
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, state_dir_.c_str(), IN_CREATE), 0);
    const LocalBackend& backend = *backend_;
    std::thread request([&backend, attempt] {
      exchange(backend, "POST", "auth/v1/otp",
               bj::serialize(bj::object{{"email", "killed." + std::to_string(attempt) + "@example.test"}, {"create_user", true}}),
               {{"Content-Type", "application/json"}});
    });
    const bool written = wait_for_temporary_file(watch, std::chrono::seconds(30));
    backend_->stop(SIGKILL);
    request.join();
    ::close(watch);
    ASSERT_TRUE(written) << "the code request wrote no state";
    backend_.reset();
    left = !temporary_files_in(state_dir_).empty();
  }
  EXPECT_TRUE(left) << "no kill in the middle of a state write left its copy";

  // Others as such kills leave them, in the folder and among the kept actions, beside files whose
  // names only look like theirs.
  namespace fs = std::filesystem;
  fs::create_directories(state_dir_ + "/actions");
  const std::string torn = R"({"platform":{"version":1,"accounts":[{"email":"kept@example.test")";
  for (const char* copy : {"/.tmpA1b2C3", "/.tmpzzzzzz", "/actions/.tmp0q9W8e"}) {
    std::ofstream(state_dir_ + copy) << torn;
    fs::permissions(state_dir_ + copy, fs::perms::owner_read | fs::perms::owner_write);
  }
  const char* others[] = {"/.tmp-notes", "/.tmpABCDEFG", "/tmp123456", "/notes.txt"};
  for (const char* other : others) std::ofstream(state_dir_ + other) << "mine";
  const std::string authority = file_text(state_dir_ + "/ca.pem");

  start_backend();
  EXPECT_EQ(temporary_files_in(state_dir_), std::vector<std::string>{});
  EXPECT_EQ(temporary_files_in(state_dir_ + "/actions"), std::vector<std::string>{});
  for (const char* other : others) EXPECT_EQ(file_text(state_dir_ + other), "mine") << other;
  EXPECT_EQ(file_text(state_dir_ + "/ca.pem"), authority);
  // The state itself is whole: the account of before the kills is still there.
  EXPECT_NE(file_text(state_dir_ + "/state.json").find("kept@example.test"), std::string::npos);
  auto again = backend_->sign_in_with_code("kept@example.test", std::chrono::seconds(20));
  ASSERT_TRUE(again) << again.error();
}

// A head over the server's limit gets the standard status with the platform's error shape (not a
// closed connection), and the backend goes on serving.
TEST_F(LocalPlatformProgram, AnOverLongRequestLineOrHeaderIsAnsweredAndTheBackendServesOn) {
  start_backend();
  struct Case {
    const char* what;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"a 10 KB request line", "functions/v1/platform/v1/me?pad=" + std::string(10 * 1024, 'a'), {}, 414, "URI_TOO_LONG"},
      {"a 10 KB header", "functions/v1/platform/v1/me", {{"X-Padding", std::string(10 * 1024, 'b')}}, 431,
       "REQUEST_HEADER_FIELDS_TOO_LARGE"},
  };
  for (const auto& c : cases) {
    auto answer = exchange(*backend_, "GET", c.path, {}, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_EQ(error_code_of(answer.body), c.code) << c.what;
  }
  auto after = exchange(*backend_, "GET", "functions/v1/platform/v1/me", {}, {});
  EXPECT_EQ(after.status, 400) << after.body;
  EXPECT_EQ(error_code_of(after.body), "INVALID_PLATFORM_HEADERS");
}

TEST_F(LocalPlatformProgram, TheAnswerStreamsAsDeltasBeforeItCompletes) {
  tolvek::test::FakeProvider provider;
  tolvek::test::ProviderAnswer answer;
  answer.model = "qwen/qwen3.6-27b";
  answer.pieces = {kBatch.substr(0, 50), kBatch.substr(50)};
  provider.answer(paths::groq_chat, tolvek::test::stream_answer(tolvek::test::WireStyle::chat_completions, answer,
                                                                std::chrono::milliseconds(30)));
  start_backend(groq_through(provider));
  // A session of the platform's own, without Tolvek.
  const std::size_t before = backend_->line_count();
  ASSERT_EQ(exchange(*backend_, "POST", "auth/v1/otp", R"({"email":"raw@example.test","create_user":true})",
                     {{"Content-Type", "application/json"}})
                .status,
            200);
  auto code = backend_->wait_for_code("raw@example.test", before, std::chrono::seconds(20));
  ASSERT_TRUE(code) << code.error();
  auto verified = exchange(*backend_, "POST", "auth/v1/verify",
                           bj::serialize(bj::object{{"email", "raw@example.test"}, {"token", *code}, {"type", "email"}}),
                           {{"Content-Type", "application/json"}});
  ASSERT_EQ(verified.status, 200) << verified.body;
  const std::string token(bj::parse(verified.body).at("access_token").as_string());
  const std::string id = "0d7c6b5a-4938-4271-8a6b-5c4d3e2f1a0b";
  auto stream = exchange(*backend_, "POST", "functions/v1/platform/v1/ai/actions",
                         bj::serialize(bj::object{{"id", id}, {"kind", "screen"}, {"session_id", nullptr}, {"text", kCaptureInput}}),
                         {{"Content-Type", "application/json"},
                          {"Authorization", "Bearer " + token},
                          {"X-Tolvek-API-Version", "1"},
                          {"X-Tolvek-Platform", "linux"},
                          {"x-region", "local"},
                          {"X-Tolvek-App-Version", "0.3.17"}});
  ASSERT_EQ(stream.status, 200) << stream.body;
  // "action" first, the answer's text in deltas, then "completed" with the stored snapshot.
  const auto action = stream.body.find("event: action\n");
  const auto delta = stream.body.find("event: delta\n");
  const auto completed = stream.body.find("event: completed\n");
  ASSERT_NE(action, std::string::npos) << stream.body;
  ASSERT_NE(delta, std::string::npos) << stream.body;
  ASSERT_NE(completed, std::string::npos) << stream.body;
  EXPECT_LT(action, delta);
  EXPECT_LT(delta, completed);
  std::string streamed;
  std::size_t at = 0;
  while ((at = stream.body.find("event: delta\ndata: ", at)) != std::string::npos) {
    at += 19;
    auto data = bj::parse(stream.body.substr(at, stream.body.find('\n', at) - at)).as_object();
    if (data.at("reset").as_bool()) streamed.clear();
    streamed += data.at("text").as_string();
  }
  EXPECT_EQ(streamed, kBatch);
}

// An action is its starter's: to another signed-in account the backend answers as the platform does
// for an action that does not exist, and the action stays as it was.
TEST_F(LocalPlatformProgram, AnotherAccountsCloudActionIsNotFound) {
  start_backend();
  const std::string a = access_token_for(*backend_, "owner.a@example.test");
  const std::string b = access_token_for(*backend_, "other.b@example.test");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  const std::string id = "5e4d3c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c";
  const std::string path = "functions/v1/platform/v1/ai/actions/" + id;
  auto started = exchange(*backend_, "POST", "functions/v1/platform/v1/ai/actions",
                          bj::serialize(bj::object{{"id", id}, {"kind", "screen"}, {"session_id", nullptr}, {"text", kCaptureInput}}),
                          platform_headers(a));
  ASSERT_EQ(started.status, 200) << started.body;
  const auto owners_view = exchange(*backend_, "GET", path, {}, platform_headers(a));
  ASSERT_EQ(owners_view.status, 200) << owners_view.body;

  const std::tuple<const char*, std::string> requests[] = {{"GET", path}, {"POST", path + "/recover"}, {"DELETE", path}};
  for (const auto& [method, target] : requests) {
    auto answer = exchange(*backend_, method, target, method == std::string("POST") ? "{}" : "", platform_headers(b));
    EXPECT_EQ(answer.status, 404) << method << " " << answer.body;
    EXPECT_EQ(bj::parse(answer.body).at("error").at("code"), "ACTION_NOT_FOUND") << answer.body;
    EXPECT_EQ(answer.body.find(id), std::string::npos) << answer.body;
  }
  // The owner still finds it unchanged by the other account's cancel.
  auto again = exchange(*backend_, "GET", path, {}, platform_headers(a));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, owners_view.body);
}

TEST_F(LocalPlatformProgram, ListenAndDemoSessionsAnswerSignedInAccountsOnlyAndNoUpdateIsOffered) {
  start_backend();
  // Listen sessions, demo ones too, are answered to a signed-in account only.
  for (const char* path : {"functions/v1/platform/v1/sessions", "functions/v1/platform/v1/listen-demo/sessions"}) {
    auto listen = exchange(*backend_, "POST", path, "{}", platform_headers("not-a-token"));
    EXPECT_EQ(listen.status, 401) << path;
  }
  auto manifest = exchange(*backend_, "GET", "storage/v1/object/public/downloads/updates/windows-latest.json", {}, {});
  EXPECT_EQ(manifest.status, 204);
}

}  // namespace
}  // namespace tolvek::local_platform::test
