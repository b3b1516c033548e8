// The signed-in launcher of real-program tests: by default the program runs against a local backend
// of its own and is signed in (with onboarding done) before the test's first step; with the option
// off it starts signed out, and the page's own sign-in path still reaches the backend. With an AI
// provider given to the backend, a capture from the workspace is answered by that provider.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "e2e/capture_world.hpp"
#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/local_backend.hpp"
#include "support/fake_provider/fake_provider.hpp"

namespace {

using tolvek::test::DesktopOptions;
using tolvek::test::DesktopSession;
namespace json = boost::json;

std::string body_of(DesktopSession& s, const std::string& command) {
  auto answer = s.call_page_command(command);
  EXPECT_TRUE(answer) << answer.error();
  if (!answer) return {};
  EXPECT_EQ(answer->at("status"), json::value(200)) << json::serialize(*answer);
  return std::string(answer->at("body").as_string());
}

TEST(SignedInLauncher, TheProgramStartsSignedInAgainstItsOwnLocalBackend) {
  auto started = DesktopSession::start();
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  ASSERT_NE(s->backend(), nullptr);
  ASSERT_FALSE(s->user_id().empty());
  // The page has been loaded afresh and finds the signed-in session and finished onboarding.
  EXPECT_EQ(body_of(*s, "account_session"), json::serialize(json::value(s->user_id())));
  EXPECT_EQ(body_of(*s, "debug_backend_status"), R"({"selected":"local","local_available":true,"local_active":true})");
  const auto progress = json::parse(body_of(*s, "onboarding_progress"));
  EXPECT_TRUE(progress.at("completed").as_bool() || progress.at("deferred").as_bool()) << json::serialize(progress);
  auto me = json::parse(body_of(*s, "account_me"));
  EXPECT_EQ(me.at_pointer("/profile/user_id"), json::value(s->user_id()));
}

TEST(SignedInLauncher, ALaterStartInTheSameTestIsTheSameAccount) {
  std::string first_user;
  {
    auto first = DesktopSession::start();
    ASSERT_TRUE(first) << first.error();
    first_user = (*first)->user_id();
    // The program quits (its answer may not come back).
    (void)(*first)->call_page_command("quit_app");
    ASSERT_TRUE((*first)->wait_until_program_gone(std::chrono::seconds(60))) << "the program did not quit";
  }
  // The first session and its backend are gone; the next start finds the account again.
  auto second = DesktopSession::start();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)->user_id(), first_user);
  EXPECT_EQ(body_of(**second, "account_session"), json::serialize(json::value(first_user)));
}

TEST(SignedInLauncher, WithTheOptionOffTheProgramStartsSignedOutAndCanSignIn) {
  DesktopOptions options;
  options.signed_in = false;
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  ASSERT_TRUE(s->wait_until("return document.readyState === 'complete' && !!window.__TOLVEK_IPC__;",
                            std::chrono::seconds(60)));
  EXPECT_TRUE(s->user_id().empty());
  auto session = s->call_page_command("account_session");
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->at("status"), json::value(400)) << json::serialize(*session);
  EXPECT_EQ(session->at("body"), json::value("\"AUTH_REQUIRED\"")) << json::serialize(*session);
  const auto progress = json::parse(body_of(*s, "onboarding_progress"));
  EXPECT_FALSE(progress.at("completed").as_bool());
  EXPECT_FALSE(progress.at("deferred").as_bool());
  auto user = s->sign_in_with_code("later@example.test");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(body_of(*s, "account_session"), json::serialize(json::value(*user)));
}

// Waits for the element and clicks it for real.
void click_when_there(DesktopSession& s, const std::string& selector) {
  ASSERT_TRUE(s.wait_until("return !!document.querySelector(" + json::serialize(json::value(selector)) +
                               ") && !document.querySelector(" + json::serialize(json::value(selector)) + ").disabled;",
                           std::chrono::seconds(60)))
      << selector;
  auto element = s.find_element(selector);
  ASSERT_TRUE(element) << element.error();
  auto clicked = s.click(*element);
  ASSERT_TRUE(clicked) << clicked.error();
}

TEST(NewUser, SignsInWithThePrintedCodeOnTheSignInScreenAndReachesTheWorkspace) {
  DesktopOptions options;
  options.signed_in = false;
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  const std::string email = "first.time@example.test";

  // The workspace opens on the sign-in screen; the address is typed and a code asked for.
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('#root .sign-in-screen input[type=email]');",
                            std::chrono::seconds(60)));
  auto field = s->find_element("#root .sign-in-screen input[type=email]");
  ASSERT_TRUE(field) << field.error();
  ASSERT_TRUE(s->type_text(*field, email));
  const std::size_t before = s->backend()->line_count();
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".sign-in-form button[type=submit]"));

  // The code the backend printed goes into the code slots, as the user types it.
  auto code = s->backend()->wait_for_code(email, before, std::chrono::seconds(30));
  ASSERT_TRUE(code) << code.error();
  ASSERT_TRUE(s->wait_until("return document.querySelectorAll('.email-code-slots input').length === 6;",
                            std::chrono::seconds(30)));
  auto slot = s->find_element(".email-code-slots input");
  ASSERT_TRUE(slot) << slot.error();
  ASSERT_TRUE(s->type_text(*slot, *code));
  ASSERT_TRUE(s->wait_until("return [...document.querySelectorAll('.email-code-slots input')].map((i) => i.value)"
                            ".join('') === " + json::serialize(json::value(*code)) + ";",
                            std::chrono::seconds(10)));
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".sign-in-form button[type=submit]"));

  // First-time setup: the permissions step is skipped and setup finished (deferred where a
  // permission is missing), and the workspace opens for the new account.
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".onboarding-footer .onboarding-link"));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('.onboarding-footer .onboarding-link');", std::chrono::seconds(30)));
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".onboarding-footer .onboarding-navigation button"));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('.onboarding-footer') && !document.querySelector('.sign-in-screen') && "
                            "!!document.querySelector('.workspace-account-trigger');",
                            std::chrono::seconds(60)));

  auto session = json::parse(body_of(*s, "account_session"));
  auto me = json::parse(body_of(*s, "account_me"));
  EXPECT_EQ(me.at_pointer("/profile/email"), json::value(email));
  EXPECT_EQ(me.at_pointer("/profile/user_id"), session);
}

TEST(ProviderOfTheBackend, ACaptureFromTheWorkspaceIsAnsweredByTheProviderGivenToTheBackend) {
  // The provider the backend is given, standing in for Groq; its key is the backend's alone.
  tolvek::test::FakeProvider provider;
  const std::string answer = "Oslo is the capital of Norway.";
  provider.stream(tolvek::test::provider_paths::groq_chat, tolvek::test::WireStyle::chat_completions,
                  tolvek::test::e2e::answer_in_pieces(
                      tolvek::test::e2e::capture_batch("What is the capital of Norway?", answer, "Capital of Norway")));
  const std::string key = "gsk-backend-only-7d2a";
  DesktopOptions options;
  options.backend_env = {{"TOLVEK_LOCAL_AI_PROVIDER", "groq"},
                         {"TOLVEK_LOCAL_AI_MODEL", "qwen/qwen3.6-27b"},
                         {"TOLVEK_LOCAL_AI_API_KEY", key},
                         {"TOLVEK_LOCAL_AI_ORIGIN", provider.base_url()}};
  auto window = tolvek::test::e2e::TextWindow::show("Tolvek local capture", {"Geography quiz", "What is the capital of Norway?"});
  ASSERT_TRUE(window) << window.error();
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;

  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".workspace-launcher-action.is-capture .workspace-launcher-action-main"));
  ASSERT_TRUE(s->wait_until(
      "return !document.querySelector('.workspace-note-pending-capture') && "
      "[...document.querySelectorAll('.workspace-note-document')].some((d) => d.innerText.includes(" +
          json::serialize(json::value(answer)) + "));",
      tolvek::test::e2e::kWait))
      << "the note never showed the provider's answer";
  const auto sent = provider.requests_to(tolvek::test::provider_paths::groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("capital of Norway"), std::string::npos) << sent[0].body.substr(0, 4000);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + key);
  std::string printed;
  for (const auto& line : s->backend()->lines()) printed += line + "\n";
  EXPECT_EQ(printed.find(key), std::string::npos) << "the backend printed its provider key";
}

}  // namespace
