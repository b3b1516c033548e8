// Browser sign-in with the real program against the local development backend, and a stand-in
// browser: a small script registered as the desktop's https handler, which answers the backend's
// sign-in page as a person would (continue with an address, or cancel) and follows the backend's
// redirect to the program's loopback callback. The workspace must keep answering afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/desktop_driver/desktop_driver.hpp"
#include "support/desktop_driver/local_backend.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace {

using tolvek::test::DesktopOptions;
using tolvek::test::DesktopSession;
namespace json = boost::json;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(60);

fs::path env_dir(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? fs::path(value) : fs::path();
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in browser: registered for https in the test's own XDG folders before the program
// starts. What it is to do ("continue" or "cancel") and the backend's authority are read from files
// beside it when it runs; every address it was given and every redirect it followed go to its log.
class FakeBrowser {
 public:
  FakeBrowser() : dir_(env_dir("TOLVEK_TEST_ROOT") / "fake-browser") {
    const fs::path data = env_dir("XDG_DATA_HOME");
    const fs::path config = env_dir("XDG_CONFIG_HOME");
    EXPECT_FALSE(data.empty() || config.empty()) << "the test runs under with-temp-home";
    const fs::path script = dir_ / "browser.sh";
    write_file(script,
               "#!/bin/sh\n"
               "dir='" + dir_.string() + "'\n"
               "url=\"$1\"\n"
               "echo \"open $url\" >> \"$dir/log\"\n"
               "state=$(printf '%s' \"$url\" | sed -n 's/.*[?&]state=\\([^&]*\\).*/\\1/p')\n"
               "provider=$(printf '%s' \"$url\" | sed -n 's/.*[?&]provider=\\([^&]*\\).*/\\1/p')\n"
               "back=$(curl -s --cacert \"$(cat \"$dir/ca\")\" -o /dev/null -w '%{redirect_url}' "
               "--data \"provider=$provider\" --data \"state=$state\" --data-urlencode \"email=$(cat \"$dir/email\")\" "
               "--data \"action=$(cat \"$dir/action\")\" \"${url%%\\?*}\")\n"
               "echo \"back $back\" >> \"$dir/log\"\n"
               "case \"$back\" in http://127.0.0.1:*) curl -s -o /dev/null \"$back\"; echo done >> \"$dir/log\";; esac\n");
    fs::permissions(script, fs::perms::owner_all);
    write_file(data / "applications" / "fake-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + script.string() +
                   " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
               "x-scheme-handler/http=fake-browser.desktop\n");
  }

  void answer_with(const std::string& action, const std::string& email, const std::string& ca_file) {
    write_file(dir_ / "action", action);
    write_file(dir_ / "email", email);
    write_file(dir_ / "ca", ca_file);
    write_file(dir_ / "log", "");
  }
  std::string log() const { return read_file(dir_ / "log"); }
  // Waits until the browser has followed the backend's redirect to the program.
  bool wait_until_done(std::chrono::seconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (log().find("\ndone") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  fs::path dir_;
};

void click_when_there(DesktopSession& s, const std::string& selector) {
  const std::string quoted = json::serialize(json::value(selector));
  ASSERT_TRUE(s.wait_until("return !!document.querySelector(" + quoted + ") && !document.querySelector(" + quoted +
                               ").disabled;",
                           kWait))
      << selector;
  auto element = s.find_element(selector);
  ASSERT_TRUE(element) << element.error();
  auto clicked = s.click(*element);
  ASSERT_TRUE(clicked) << clicked.error();
}

// The command answers as the page's bridge gets it: 200 and the body, or the refusal.
void expect_answered(DesktopSession& s, const std::string& command) {
  auto answer = s.call_page_command(command);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("status"), json::value(200)) << command << ": " << json::serialize(*answer);
}

// The browser sign-in from the sign-in screen: "Continue with Google", the browser finishes at the
// backend's page, and the same workspace goes on answering its commands, both after a cancel in
// the browser and after a completed sign-in.
TEST(BrowserSignIn, TheWorkspaceKeepsAnsweringAfterTheBrowserComesBack) {
  FakeBrowser browser;
  DesktopOptions options;
  options.signed_in = false;
  auto started = DesktopSession::start(options);
  ASSERT_TRUE(started) << started.error();
  auto& s = *started;
  ASSERT_NE(s->backend(), nullptr);
  ASSERT_TRUE(s->wait_until("return !!document.querySelector('#root .sign-in-screen .sign-in-providers button');", kWait));
  const std::string email = "browser.user@example.test";

  // Cancelled in the browser: the screen offers the providers again, and commands still answer.
  browser.answer_with("cancel", email, s->backend()->ca_file());
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, "#root .sign-in-providers button"));
  ASSERT_TRUE(browser.wait_until_done(kWait))
      << browser.log() << "\nthe page shows: "
      << json::serialize(s->execute("return document.body.innerText;").value_or(json::value()));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('.sign-in-pending') && "
                            "!!document.querySelector('.sign-in-providers button');",
                            kWait))
      << json::serialize(s->call_page_command("account_login_status").value_or(json::object{}));
  EXPECT_NE(browser.log().find("/local-identity/authorize?provider=google&"), std::string::npos) << browser.log();
  ASSERT_NO_FATAL_FAILURE(expect_answered(*s, "account_login_status"));

  // The sign-in return address handed over by a later start, as the desktop opens a tolvek:// link:
  // the later start ends at once, and the workspace still answers.
  const std::string program = tolvek::test::build_dir() + "/tolvek";
  auto handed = tolvek::test::run_process({program, "tolvek://auth/callback?error=access_denied"});
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  ASSERT_NO_FATAL_FAILURE(expect_answered(*s, "account_login_status"));
  // One far longer than the running instance takes ends with a message instead of waiting.
  auto oversized = tolvek::test::run_process({program, "tolvek://auth/callback?code=" + std::string(70'000, 'c')});
  EXPECT_EQ(oversized.exit_code, 1) << oversized.err;
  EXPECT_NE(oversized.err.find("already running"), std::string::npos) << oversized.err;
  ASSERT_NO_FATAL_FAILURE(expect_answered(*s, "account_login_status"));

  // Completed: the new account goes through first-time setup and reaches the workspace.
  browser.answer_with("continue", email, s->backend()->ca_file());
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, "#root .sign-in-providers button"));
  ASSERT_TRUE(browser.wait_until_done(kWait)) << browser.log();
  ASSERT_NO_FATAL_FAILURE(expect_answered(*s, "account_me"));
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".onboarding-footer .onboarding-link"));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('.onboarding-footer .onboarding-link');", kWait));
  ASSERT_NO_FATAL_FAILURE(click_when_there(*s, ".onboarding-footer .onboarding-navigation button"));
  ASSERT_TRUE(s->wait_until("return !document.querySelector('.onboarding-footer') && "
                            "!document.querySelector('.sign-in-screen') && "
                            "!!document.querySelector('.workspace-account-trigger');",
                            kWait));
  auto me = s->call_page_command("account_me");
  ASSERT_TRUE(me) << me.error();
  ASSERT_EQ(me->at("status"), json::value(200)) << json::serialize(*me);
  EXPECT_EQ(json::parse(me->at("body").as_string()).at_pointer("/profile/email"), json::value(email));
  ASSERT_NO_FATAL_FAILURE(expect_answered(*s, "account_session"));
}

}  // namespace
