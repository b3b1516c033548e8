// What the local backend keeps for an account besides its sessions: the own-key preferences and
// the AI routing of Settings → Debug (through Tolvek's own commands, and their rules on the wire),
// user records and pending deletions across a restart, spent refresh tokens that do not pile up,
// and the request check of cloud actions, whose refusal leaves the action unknown.
#include "local_platform/local_platform_fixture.hpp"

namespace tolvek::local_platform::test {
namespace {

// The routing test saves this host through the app and expects exactly the same text back, so it
// must be one that the backend's host rule for Alibaba accepts.
const std::string kAlibabaHost = "https://ws-1.dashscope-us.aliyuncs.com/compatible-mode/v1";

// Finds one provider's entry in a byok_settings answer by comparing ids. The entry is copied out,
// so it outlives the document parsed here. An id that is not listed gives an empty object, on
// which a later at() throws and so fails the test.
bj::object provider_view(const std::string& settings_json, std::string_view id) {
  const bj::value settings = bj::parse(settings_json);
  for (const auto& entry : settings.at("providers").as_array())
    if (entry.at("id") == bj::value(std::string(id))) return entry.as_object();
  return {};
}

// Reduces a command's answer to one comparable word. Success gives "ok", so a save that should
// have been refused shows up as "ok" against the expected code. An error sent as a JSON string
// loses its quotes, and an error of another shape is returned whole, so that the failure message
// shows it.
std::string code_of(const tolvek::test::CommandAnswer& answer) {
  if (answer.ok) return "ok";
  auto value = bj::parse(answer.json);
  return value.is_string() ? std::string(value.as_string()) : answer.json;
}

using LocalAccountState = LocalPlatformTest;

// Drives the choices through the app's commands, then takes away the local copy and restarts the
// backend, which leaves the account as the source of what is read back.
TEST_F(LocalAccountState, SettingsDebugChoosesProviderModelEffortAndHostAndTheAccountKeepsThem) {
  start_backend();
  start_app();
  ASSERT_FALSE(sign_in("debug.ai@example.test").empty());

  auto settings = call("byok_settings");
  ASSERT_TRUE(settings.ok) << settings.json;
  struct Step {
    const char* command;
    bj::object args;
  };
  // The effort step names the model chosen just before it. The last step makes alibaba active
  // while the checks below also read groq, so the choices of a provider that is not active must be
  // kept as well.
  const Step steps[] = {
      {"byok_select_model", {{"provider", "groq"}, {"model", "qwen/qwen3.8-27b"}}},
      {"byok_select_reasoning_effort", {{"provider", "groq"}, {"model", "qwen/qwen3.8-27b"}, {"reasoningEffort", "high"}}},
      {"byok_save_api_base_url", {{"provider", "alibaba"}, {"apiBaseUrl", kAlibabaHost}}},
      {"byok_select_provider", {{"provider", "alibaba"}}},
  };
  // A failed step ends the test at once, since the values checked after the restart need all four
  // to have been accepted.
  for (const auto& step : steps) {
    auto answer = call(step.command, step.args);
    ASSERT_TRUE(answer.ok) << step.command << ": " << answer.json;
  }

  // Restarted, the backend still has them: a machine without byok.json takes them from the account.
  backend_->stop();
  start_backend();
  auto dir = app_->app_data_dir();
  ASSERT_TRUE(dir);
  // The file has to go before the next byok_settings call, otherwise the answer could come from
  // disk and say nothing about the account. The app keeps running and does not sign in again, so
  // its session must also outlast the backend's restart.
  std::filesystem::remove(*dir / "byok.json");
  settings = call("byok_settings");
  ASSERT_TRUE(settings.ok) << settings.json;
  EXPECT_EQ(bj::parse(settings.json).at("activeProvider"), "alibaba");
  EXPECT_EQ(provider_view(settings.json, "alibaba").at("apiBaseUrl"), bj::value(kAlibabaHost));
  const bj::object groq = provider_view(settings.json, "groq");
  EXPECT_EQ(groq.at("selectedModel"), "qwen/qwen3.8-27b");
  EXPECT_EQ(groq.at("reasoningEffort"), "high");
}

// Saving a route works as compare and swap: the caller sends the revision it last read, and a
// successful save raises it by one.
TEST_F(LocalAccountState, RoutingChangesOneGroupAgainstTheCurrentRevisionAndIsKept) {
  start_backend({{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                 {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                 {"TOLVEK_LOCAL_AI_API_KEY", "gsk-routing-test"}});
  start_app();
  ASSERT_FALSE(sign_in("routing@example.test").empty());

  auto read = call("ai_routing_settings");
  ASSERT_TRUE(read.ok) << read.json;
  bj::value document = bj::parse(read.json);
  EXPECT_EQ(document.at("editable"), true);
  // The environment above configures one provider with one model, and the catalog is expected to
  // hold just that. It is an ASSERT because the pointers below read entry 0.
  ASSERT_EQ(document.at("catalog").as_array().size(), 1u);
  const bj::value profile = document.at_pointer("/catalog/0/id");
  EXPECT_EQ(document.at_pointer("/catalog/0/model"), "qwen/qwen3.6-27b");
  EXPECT_EQ(document.at("groups").as_array().size(), 8u);
  // The starting revision is read rather than assumed, so the later checks are all relative to it.
  // to_number is used because the parser stores small numbers as signed, which a strict unsigned
  // accessor would reject.
  const std::uint64_t revision = document.at("revision").to_number<std::uint64_t>();

  auto saved = call("ai_routing_save", {{"group", "images"}, {"profileId", profile}, {"revision", revision}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(bj::parse(saved.json).at("revision").to_number<std::uint64_t>(), revision + 1);

  struct Refusal {
    bj::object args;
    const char* code;
  };
  // Each row breaks one rule only. If the first read gave revision 4, the save above made it 5:
  // the first row repeats that save with the stale 4 and conflicts, while the other two send 5, so
  // that only the group or the profile can be the reason for refusal.
  const Refusal refusals[] = {
      {{{"group", "images"}, {"profileId", profile}, {"revision", revision}}, "ROUTING_REVISION_CONFLICT"},
      {{{"group", "sound"}, {"profileId", profile}, {"revision", revision + 1}}, "UNKNOWN_ROUTING_GROUP"},
      {{{"group", "images"}, {"profileId", "nobody"}, {"revision", revision + 1}}, "UNKNOWN_ROUTING_PROFILE"},
  };
  for (const auto& refusal : refusals) EXPECT_EQ(code_of(call("ai_routing_save", refusal.args)), refusal.code);

  backend_->stop();
  // The same provider and model are configured again, so the profile that the saved route refers
  // to is on offer after the restart.
  start_backend({{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                 {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                 {"TOLVEK_LOCAL_AI_API_KEY", "gsk-routing-test"}});
  read = call("ai_routing_settings");
  ASSERT_TRUE(read.ok) << read.json;
  // One above the first reading means two things: the accepted save was kept, and none of the
  // three refusals moved the revision.
  EXPECT_EQ(bj::parse(read.json).at("revision").to_number<std::uint64_t>(), revision + 1);
}

// No app is started here. The requests go straight to the backend, so its own checks must refuse
// the bad bodies, with no client in front to stop them.
TEST_F(LocalAccountState, PreferencesFollowTheClientsRulesBelongToOneAccountAndNeverKeepAKey) {
  start_backend();
  const std::string token = access_token_for(*backend_, "rules@example.test");
  ASSERT_FALSE(token.empty());
  const auto post = [&](const std::string& body) {
    return exchange(*backend_, "POST", "functions/v1/platform/v1/me/debug-ai-preferences", body, platform_headers(token));
  };
  // Pastes the text in as groq's value without escaping, so it must be a complete JSON object. The
  // two closing braces end "providers" and the document.
  const auto with_groq = [](const std::string& member) {
    return R"({"activeProvider":"groq","providers":{"groq":)" + member + "}}";
  };
  struct Case {
    const char* what;
    std::string body;
  };
  // The last row turns on the effort alone: the same model without an effort is accepted further
  // down, and "high" is accepted for qwen/qwen3.8-27b in the first test.
  const Case refused[] = {
      {"not JSON", "{"},
      {"no active provider", R"({"providers":{}})"},
      {"an unknown provider", R"({"activeProvider":"acme","providers":{}})"},
      {"a model of another provider", with_groq(R"({"selectedModel":"gpt-4o","apiBaseUrl":null,"reasoningEfforts":{}})")},
      {"a host outside Alibaba Cloud",
       with_groq(R"({"selectedModel":"","apiBaseUrl":"https://example.test","reasoningEfforts":{}})")},
      {"an effort the model lacks",
       with_groq(R"({"selectedModel":"qwen/qwen3.6-27b","apiBaseUrl":null,"reasoningEfforts":{"qwen/qwen3.6-27b":"high"}})")},
  };
  for (const auto& c : refused) {
    auto answer = post(c.body);
    EXPECT_EQ(answer.status, 400) << c.what;
    EXPECT_EQ(error_code_of(answer.body), "INVALID_AI_PREFERENCES") << c.what;
  }
  // After six refusals the account still has nothing, which shows that no refused body was stored
  // even in part. Having no preferences is a normal answer, status 200 with a JSON null, and not
  // an error.
  auto none = exchange(*backend_, "GET", "functions/v1/platform/v1/me/debug-ai-preferences", {}, platform_headers(token));
  ASSERT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "null");

  // The extra apiKey member does not make the request fail. It is dropped, and the checks below
  // look for its text both in the answer and in the state file.
  auto accepted = post(with_groq(
      R"({"selectedModel":"qwen/qwen3.6-27b","apiBaseUrl":null,"reasoningEfforts":{},"apiKey":"gsk-never-kept-7c1d"})"));
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  auto kept = exchange(*backend_, "GET", "functions/v1/platform/v1/me/debug-ai-preferences", {}, platform_headers(token));
  EXPECT_EQ(bj::parse(kept.body).at_pointer("/providers/groq/selectedModel"), "qwen/qwen3.6-27b");
  EXPECT_EQ(kept.body.find("gsk-never-kept-7c1d"), std::string::npos) << kept.body;
  EXPECT_EQ(file_text(state_dir_ + "/state.json").find("gsk-never-kept-7c1d"), std::string::npos);

  // Another account has none of them; without a token nothing is answered.
  const std::string other = access_token_for(*backend_, "other@example.test");
  auto theirs = exchange(*backend_, "GET", "functions/v1/platform/v1/me/debug-ai-preferences", {}, platform_headers(other));
  EXPECT_EQ(theirs.body, "null");
  auto anonymous = exchange(*backend_, "GET", "functions/v1/platform/v1/me/debug-ai-preferences", {},
                            platform_headers("not-a-token"));
  EXPECT_EQ(anonymous.status, 401);
}

// The access token, the e-mail change and the deletion are all made before the restart and used
// after it, with no new sign-in in between.
TEST_F(LocalAccountState, UserRecordsAndAPendingDeletionSurviveARestartAndOnlyTheReceiptsDigestIsKept) {
  start_backend();
  const std::string token = access_token_for(*backend_, "keeps@example.test");
  ASSERT_FALSE(token.empty());
  auto auth_headers = platform_headers(token);

  // An e-mail change waits for its code (printed like every code) across the restart.
  const std::size_t before = backend_->line_count();
  auto change = exchange(*backend_, "PUT", "auth/v1/user", R"({"email":"moved@example.test"})", auth_headers);
  ASSERT_EQ(change.status, 200) << change.body;
  // The line count was taken before the request, so the wait looks only at lines printed since
  // then and cannot miss a code that was printed before the wait began.
  auto code = backend_->wait_for_code("moved@example.test", before, std::chrono::seconds(20));
  ASSERT_TRUE(code) << code.error();

  const std::string deletion = "3f2b8c1e-6d4a-4b7e-9c2f-1a5e8d7b6c40";
  const std::string receipt(64, 'r');
  // The caller picks both the deletion's id and its receipt. Both are needed again after the
  // restart to ask for the status.
  auto created = exchange(*backend_, "POST", "functions/v1/platform/v1/me/deletions",
                          bj::serialize(bj::object{{"id", deletion}, {"receipt", receipt}}), auth_headers);
  ASSERT_EQ(created.status, 200) << created.body;

  backend_->stop();
  // Read between stop and start, when the backend is no longer writing, so this is the state that
  // the next start will load.
  EXPECT_EQ(file_text(state_dir_ + "/state.json").find(receipt), std::string::npos);
  start_backend();

  // The code was issued by the run that has ended, and the headers still carry that run's access
  // token. Success therefore needs both the pending change and the session to have been loaded
  // from disk.
  auto confirmed = exchange(*backend_, "POST", "auth/v1/verify",
                            bj::serialize(bj::object{{"email", "moved@example.test"}, {"token", *code}, {"type", "email_change"}}),
                            auth_headers);
  ASSERT_EQ(confirmed.status, 200) << confirmed.body;
  auto user = exchange(*backend_, "GET", "auth/v1/user", {}, auth_headers);
  ASSERT_EQ(user.status, 200) << user.body;
  EXPECT_EQ(bj::parse(user.body).at("email"), "moved@example.test");
  EXPECT_EQ(bj::parse(user.body).at_pointer("/identities/0/provider"), "email");

  const std::string status_path = "functions/v1/platform/v1/me/deletions/" + deletion;
  // No access token is sent: the receipt alone entitles the caller to the status. It is accepted
  // although its text is not in the state file.
  auto status = exchange(*backend_, "POST", status_path, bj::serialize(bj::object{{"receipt", receipt}}),
                         {{"Content-Type", "application/json"}});
  ASSERT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(bj::parse(status.body).at("phase"), "queued");
  // This receipt is as long as the right one, 64 characters, so the refusal comes from its content
  // and not from its length.
  auto wrong = exchange(*backend_, "POST", status_path, bj::serialize(bj::object{{"receipt", std::string(64, 's')}}),
                        {{"Content-Type", "application/json"}});
  EXPECT_EQ(wrong.status, 404);
}

// Chains twelve refreshes in one session and then looks in the state file for the tokens they used
// up.
TEST_F(LocalAccountState, SpentRefreshTokensOfASessionDoNotPileUpAndGoWithItsSignOut) {
  start_backend();
  auto signed_in = backend_->sign_in_with_code("rotates@example.test", std::chrono::seconds(20));
  ASSERT_TRUE(signed_in) << signed_in.error();
  std::vector<std::string> spent;
  std::string refresh = signed_in->refresh_token, access;
  // Each pass spends the token that the pass before it returned. After the loop, spent holds
  // twelve tokens beginning with the one from sign-in, refresh holds a thirteenth that is unused,
  // and access belongs to the last answer.
  for (int i = 0; i < 12; ++i) {
    auto token = exchange(*backend_, "POST", "auth/v1/token?grant_type=refresh_token",
                          bj::serialize(bj::object{{"refresh_token", refresh}}), {{"Content-Type", "application/json"}});
    ASSERT_EQ(token.status, 200) << token.body;
    spent.push_back(refresh);
    refresh = std::string(bj::parse(token.body).at("refresh_token").as_string());
    access = std::string(bj::parse(token.body).at("access_token").as_string());
  }
  const std::string state = file_text(state_dir_ + "/state.json");
  EXPECT_EQ(state.find(spent.front()), std::string::npos) << "the oldest spent token is still kept";
  // This also gives the check above its meaning: a spent token that is kept can be found by its
  // text, so not finding the oldest one means it was dropped. The backend is still running, so the
  // rotation must be on disk by the time it is answered.
  EXPECT_NE(state.find(spent.back()), std::string::npos);
  // The latest spent one is still told from an unknown one.
  auto reused = exchange(*backend_, "POST", "auth/v1/token?grant_type=refresh_token",
                         bj::serialize(bj::object{{"refresh_token", spent.back()}}), {{"Content-Type", "application/json"}});
  EXPECT_EQ(bj::parse(reused.body).at("error_code"), "refresh_token_already_used");

  // Uses the access token from the last refresh, which must still be valid after the reuse attempt
  // just above.
  auto logout = exchange(*backend_, "POST", "auth/v1/logout", {}, platform_headers(access));
  ASSERT_EQ(logout.status, 204) << logout.body;
  const std::string after = file_text(state_dir_ + "/state.json");
  // All twelve must be gone, including the latest one, which was still in the file before the
  // sign-out.
  for (const auto& token : spent) EXPECT_EQ(after.find(token), std::string::npos);
}

TEST_F(LocalAccountState, ACloudActionRequestTheClientWouldRefuseIsRefusedAndNotKept) {
  start_backend();
  const std::string token = access_token_for(*backend_, "checks@example.test");
  ASSERT_FALSE(token.empty());
  // Everything but the id and through_seq is fixed, so the two summary cases differ in nothing
  // else that matters to the check.
  const auto summary = [](const std::string& id, std::uint64_t through) {
    return bj::serialize(bj::object{{"id", id},
                                    {"kind", "summary"},
                                    {"session_id", "0c4f5a9e-2b7d-4e1a-8f3c-6d9b2a1e7f50"},
                                    {"audio", bj::object{{"after_seq", 0}, {"through_seq", through}, {"context", ""}}}});
  };
  struct Case {
    const char* what;
    std::string id;
    std::string body;
    int status;
  };
  // Each case has its own id, so what one leaves behind cannot change the answers for another.
  const std::string past = "5a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d", last = "6b2e3d4c-5f6a-4b7c-9d8e-0f1a2b3c4d5e",
                    blank = "7c3f4e5d-6a7b-4c8d-ae9f-1a2b3c4d5e6f";
  // The two summaries sit on either side of the limit: 9007199254740991 is the largest integer
  // that JavaScript treats as safe and is accepted, while one more is refused. The screen text is
  // not empty, only whitespace, so a plain test for an empty string would let it through.
  const Case cases[] = {
      {"through_seq of 2^53", past, summary(past, 9007199254740992ull), 400},
      {"a screen request of blanks", blank,
       bj::serialize(bj::object{{"id", blank}, {"kind", "screen"}, {"session_id", nullptr}, {"text", " \n "}}), 400},
      {"through_seq of 2^53 - 1", last, summary(last, 9007199254740991ull), 200},
  };
  for (const auto& c : cases) {
    auto started = exchange(*backend_, "POST", "functions/v1/platform/v1/ai/actions", c.body, platform_headers(token));
    EXPECT_EQ(started.status, c.status) << c.what << ": " << started.body;
    const std::string path = "functions/v1/platform/v1/ai/actions/" + c.id;
    // Asked for in all cases but judged only for the accepted one. There, starting the action
    // gives 200, and the failure appears only here, in the stored action's error_code.
    auto kept = exchange(*backend_, "GET", path, {}, platform_headers(token));
    if (c.status == 400) {
      EXPECT_EQ(error_code_of(started.body), "INVALID_BODY") << c.what;
      // Every route of the refused id answers as for an action that was never started.
      const std::tuple<const char*, std::string> routes[] = {{"GET", path}, {"POST", path + "/recover"}, {"DELETE", path}};
      // Recovering and deleting are tried as well as reading, since a refused id that had left a
      // record could answer differently on any of the three.
      for (const auto& [method, target] : routes) {
        auto answer = exchange(*backend_, method, target, {}, platform_headers(token));
        EXPECT_EQ(answer.status, 404) << c.what << ", " << method << " " << target << ": " << answer.body;
        EXPECT_EQ(error_code_of(answer.body), "ACTION_NOT_FOUND") << c.what << ", " << method << " " << target;
      }
    } else {
      // Past the check, the backend says plainly that it does not answer this kind.
      EXPECT_EQ(bj::parse(kept.body).at("error_code"), "LOCAL_ACTION_KIND_UNSUPPORTED") << kept.body;
    }
  }
}

}  // namespace
}  // namespace tolvek::local_platform::test
