// Listen used as a user does: the computer plays a spoken question into its speakers (a null sink of
// a private sound server), the user starts Listen from the launcher's tile and confirms the one-time
// notice, the real program captures what is played, detects the speech, has it transcribed and the
// question detected and answered by the (fake) platform, and the answer appears in the note; Stop
// ends the Listen session on the platform and leaves the answer filed in a session.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/app_paths.hpp"
#include "e2e/status_asserts.hpp"
#include "e2e/capture_world.hpp"
#include "support/desktop_driver/pixels.hpp"
#include "support/fake_platform/fake_platform_listen.hpp"
#include "support/fake_platform/fake_platform_voice_actions.hpp"
#include "support/sound_server.hpp"

namespace tolvek::test::e2e {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;


constexpr const char* kQuestion = "What is the capital of France?";
constexpr const char* kAnswer = "The capital of France is Paris.";
constexpr const char* kAnswerTitle = "Capital of France";
constexpr std::uint32_t kRate = 48000;

// A button of the page with exactly this accessible text.
std::string button_named(const std::string& name) {
  return fmt::format("return [...document.querySelectorAll('button')].find((b) => "
                     "(b.getAttribute('aria-label') || b.textContent).trim() === {}) || null;",
                     js_text(name));
}

std::string page_shows(const std::string& text) {
  return fmt::format("return document.querySelector('main').innerText.includes({});", js_text(text));
}

// Whether the stored sessions (sessions.json and its journal in the data folder) hold the text.
bool stored_sessions_hold(const std::string& text) {
  auto dir = base::app_data_dir();
  if (!dir) return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*dir, ec)) {
    if (entry.path().filename().string().rfind("sessions", 0) != 0) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(text) != std::string::npos) return true;
  }
  return false;
}

void keep(const Pixels& pixels, const std::string& name) {
  const fs::path dir = fs::path(TOLVEK_LISTEN_E2E_OUTPUT);
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  (void)write_png(pixels, (dir / (name + ".png")).string());
}

class ListenE2e : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sound_.ready()) << "the private sound server did not start";
    ASSERT_TRUE(sound_.load_null_sink("speakers", kRate, 2));
    ASSERT_TRUE(sound_.set_default_sink("speakers"));
    listen_.set_transcript_text(kQuestion);
    answers_->push_decision(bj::serialize(bj::object{
        {"decision", "answer"},
        {"questions", bj::array{bj::object{{"noteTitle", kAnswerTitle}, {"question", kQuestion}}}}}));
    answers_->set_answer_text(kAnswer);
    install_fake_voice_answers(world_.platform(), answers_);
  }

  // Clicks the page's button with this name once it is there.
  void click_button(const std::string& name) {
    ASSERT_OK(world_.wait_for(fmt::format("return !!(() => {{ {} }})();", button_named(name))));
    auto element = world_.page().execute(button_named(name));
    ASSERT_TRUE(element) << element.error();
    ASSERT_OK(world_.page().click(*element));
  }
  std::string status_text(const char* key) {
    auto status = world_.invoke("voice_status", {});
    if (!status || !status->is_object()) return {};
    const bj::value* v = status->as_object().if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  }
  Pixels screenshot(const std::string& name) {
    auto shot = world_.page().screenshot();
    EXPECT_TRUE(shot) << shot.error();
    if (!shot) return {};
    keep(*shot, name);
    return *shot;
  }

  // Listen started from the launcher's tile, up to "listening"; the notice is confirmed once.
  void start_listening_from_launcher(bool first_time) {
    ASSERT_OK(world_.click(".workspace-launcher-listen-main"));
    if (first_time) click_button("Start listening");
    ASSERT_TRUE(waits_until([&] { return status_text("phase") == "listening"; }))
        << "phase " << status_text("phase") << ", error " << status_text("error");
  }
  // The question played while Listen listens, its answer streaming slowly: returns the answer's
  // action id once the platform streams it and the status shows the question being answered.
  std::string ask_with_a_slow_answer(std::chrono::milliseconds gap) {
    answers_->set_answer_pace(gap, 8);
    auto wav = make_speech_wav(sound_.dir(), kQuestion, kRate, 2);
    EXPECT_TRUE(wav) << "espeak-ng or sox failed";
    if (!wav) return {};
    {
      Playback playing(play_wav(*wav, "speakers"));
      EXPECT_EQ(playing.wait(), 0);
    }
    std::string id;
    EXPECT_TRUE(waits_until([&] {
      for (const auto& r : answers_->requests())
        if (FakeVoiceAnswers::is_answer(r)) id = std::string(r.at("id").as_string());
      return !id.empty() && status_text("phase") == "answering";
    })) << "phase " << status_text("phase") << ", error " << status_text("error");
    // The page shows the question being answered too.
    EXPECT_TRUE(world_.wait_for(page_shows(kQuestion)));
    return id;
  }
  bool settled_on_platform(const std::string& id) {
    auto snapshot = world_.platform().action_snapshot(id);
    return snapshot && snapshot->at("status") == "completed";
  }
  // The answer's pending marker is gone: a stored session holds it and the core was told so.
  static bool acknowledged(const std::string& id) {
    auto dir = base::app_data_dir();
    return dir && !fs::exists(*dir / "cloud-actions" / kAccount / (id + ".json"));
  }
  // How many sessions of the list carry the answer's note title.
  int sessions_titled(const std::string& title) {
    auto count = world_.page().execute(fmt::format(
        "return [...document.querySelectorAll('.workspace-session-row')].filter((r) => r.innerText.includes({})).length;",
        js_text(title)));
    return count && count->is_number() ? static_cast<int>(count->to_number<double>()) : -1;
  }
  // The answer ended up in one session, once, and the run was never filed as empty.
  void expect_filed_once(const std::string& id) {
    EXPECT_TRUE(waits_until([&] { return stored_sessions_hold(kAnswer) && acknowledged(id); }))
        << "the answer was not filed and acknowledged";
    ASSERT_OK(world_.wait_for(fmt::format("return (() => {{ {} }})() === 1;", fmt::format(
        "return [...document.querySelectorAll('.workspace-session-row')].filter((r) => r.innerText.includes({})).length;",
        js_text(kAnswerTitle)))));
    EXPECT_EQ(sessions_titled(kAnswerTitle), 1);
    EXPECT_FALSE(stored_sessions_hold("No questions detected")) << "a run with a detected question was filed as empty";
    EXPECT_EQ(world_.action_cancellations(id), 0u) << "the answer was cancelled on the platform";
  }

  // A session of the user's, stored as the page stores one; answers the selector of its row's button.
  std::string add_session(const std::string& id, const std::string& title) {
    bj::object session{{"id", id},           {"title", title}, {"text", "Notes from before"},
                       {"createdAt", "2026-12-16T01:00:00.000Z"}, {"updatedAt", "2026-12-16T01:00:00.000Z"},
                       {"contextId", "session-e2e-earlier"}, {"readOnly", false}};
    EXPECT_TRUE(world_.invoke("apply_sessions_mutations",
                              {{"mutations", bj::array{bj::object{{"type", "createSession"}, {"session", session}}}}}));
    const std::string row = fmt::format(".workspace-session-row[data-session-id=\"{}\"] .workspace-session-select", id);
    EXPECT_TRUE(world_.wait_for(fmt::format("return !!document.querySelector({});", js_text(row))));
    return row;
  }
  // The footer's Listen button while it is disabled, with the reason it gives, as the page shows it.
  std::string footer_listen_reason() {
    auto reason = world_.page().execute(
        "const b = document.querySelector('.workspace-footer-mode.is-listen');"
        "return b && b.disabled ? (b.getAttribute('aria-description') || '') : null;");
    return reason && reason->is_string() ? std::string(reason->as_string()) : std::string();
  }
  // Signs out as the user does: the account menu's Settings, the Account tab, Sign out.
  void sign_out_from_settings() {
    ASSERT_OK(world_.click(".workspace-account-trigger"));
    const std::string item = "return [...document.querySelectorAll('[role=\"menuitem\"]')].find((i) => "
                             "i.textContent.trim() === 'Settings\u2026') || null;";
    ASSERT_OK(world_.wait_for(fmt::format("return !!(() => {{ {} }})();", item)));
    auto element = world_.page().execute(item);
    ASSERT_TRUE(element) << element.error();
    ASSERT_OK(world_.page().click(*element));
    auto main = world_.page().window_handle();
    ASSERT_TRUE(main) << main.error();
    auto settings = world_.page().switch_to_window_labelled("settings", kWait);
    ASSERT_TRUE(settings) << settings.error();
    ASSERT_OK(world_.click("#settings-tab-account"));
    ASSERT_OK(world_.click(".account-sign-out"));
    ASSERT_TRUE(world_.page().switch_to_window(*main));
  }
  static bool marker_exists(const std::string& id) {
    auto dir = base::app_data_dir();
    return dir && fs::exists(*dir / "cloud-actions" / kAccount / (id + ".json"));
  }

  PrivateSoundServer sound_;  // first: the program reaches this sound server and no other
  CaptureWorld world_;
  FakeListenPlatform listen_{world_.platform()};
  std::shared_ptr<FakeVoiceAnswers> answers_ = std::make_shared<FakeVoiceAnswers>();
};

TEST_F(ListenE2e, ASpokenQuestionIsAnsweredInTheNoteAndStopEndsTheSession) {
  ASSERT_OK(world_.start_program());
  const Pixels before = screenshot("listen-launcher");

  ASSERT_OK(world_.click(".workspace-launcher-listen-main"));
  click_button("Start listening");  // the one-time notice about listening to system audio
  ASSERT_OK(world_.wait_for("return !!document.querySelector('.workspace-listen-session');"));
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "listening"; }))
      << "phase " << status_text("phase") << ", error " << status_text("error");
  const std::string session = status_text("sessionId");
  ASSERT_FALSE(session.empty());
  (void)screenshot("listen-listening");

  auto wav = make_speech_wav(sound_.dir(), kQuestion, kRate, 2);
  ASSERT_TRUE(wav) << "espeak-ng or sox failed";
  {
    Playback playing(play_wav(*wav, "speakers"));
    EXPECT_EQ(playing.wait(), 0);
  }
  {
    auto shown = world_.wait_for(page_shows(kAnswer));
    std::string asked;
    for (const auto& r : answers_->requests()) asked += bj::serialize(r.at("kind")) + " ";
    ASSERT_TRUE(shown) << shown.error() << "\ntranscriptions " << listen_.transcription_bodies().size()
                       << ", voice actions " << asked << ", phase " << status_text("phase") << ", error "
                       << status_text("error") << ", transcript " << status_text("transcript");
  }
  ASSERT_OK(world_.wait_for(page_shows(kQuestion)));
  // The answer is drawn: its box holds ink, where the launcher showed none of it.
  auto answer_box = box_of_text(world_.page(), kAnswer);
  ASSERT_TRUE(answer_box) << answer_box.error();
  auto answered = screenshot_with_ink(world_.page(), *answer_box);
  ASSERT_TRUE(answered) << answered.error();
  keep(*answered, "listen-answered");
  ASSERT_EQ(answered->width, before.width);
  EXPECT_GT(share_unlike(*answered, *answer_box, dominant_colour(before, *answer_box), 60), 0.02);

  // The platform heard the speech and was asked to detect and then answer the question.
  EXPECT_FALSE(listen_.transcription_bodies().empty());
  const auto asked = answers_->requests();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.front().at("kind"), "question_detection");
  EXPECT_EQ(asked.back().at("kind"), "live_answer");

  click_button("Stop Voice Assistant");
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "idle"; }));
  ASSERT_TRUE(waits_until([&] {
    auto s = listen_.session(session);
    return s && !s->actions.empty() && s->actions.back() == "end";
  }));
  const auto actions = listen_.session(session)->actions;
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "end"), 1);
  EXPECT_EQ(std::count_if(actions.begin(), actions.end(), [](const std::string& a) { return a != "heartbeat"; }), 1)
      << "only heartbeats may come before the end";

  // The answer stays filed in the session's note.
  ASSERT_OK(world_.wait_for(page_shows(kAnswer)));
  EXPECT_TRUE(waits_until([] { return stored_sessions_hold(kAnswer); })) << "the answer was not filed in a session";
  const Pixels stopped = screenshot("listen-stopped");
  EXPECT_GT(share_unlike(stopped, *answer_box, dominant_colour(stopped, *answer_box), 60), 0.02)
      << "the answer left the note when Listen stopped";
}

// Escape while the answer streams, with a session shown: Listen stops at once and says the answer is
// still being finished where it streamed; the platform finishes it, and it is filed into that
// session within seconds, without another Listen start, and its marker is released.
TEST_F(ListenE2e, AnAnswerStreamingWhenEscapeStopsListenIsFiledIntoTheShownSessionOnceThePlatformFinishesIt) {
  ASSERT_OK(world_.start_program());
  const std::string shown = "0b4c6f9e-2f3a-4d7e-9a51-3c2d1e0f4a6b";
  ASSERT_OK(world_.click(add_session(shown, "Earlier notes")));
  click_button("Start Voice Assistant");
  click_button("Start listening");
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "listening"; }))
      << "phase " << status_text("phase") << ", error " << status_text("error");
  const std::string id = ask_with_a_slow_answer(std::chrono::milliseconds(400));
  ASSERT_FALSE(id.empty());

  ASSERT_OK(world_.press_key("\uE00C"));
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "idle"; }));
  ASSERT_OK(world_.wait_for(page_shows("Finishing the last answer")));
  (void)screenshot("listen-finishing");
  ASSERT_TRUE(waits_until([&] { return settled_on_platform(id); }));
  EXPECT_TRUE(waits_until([&] { return stored_sessions_hold(kAnswer) && acknowledged(id); }, std::chrono::seconds(5)))
      << "the finished answer was not filed within seconds of the platform finishing it";
  ASSERT_OK(world_.wait_for(page_shows(kAnswer)));
  ASSERT_OK(world_.wait_for(fmt::format("return !document.querySelector('main').innerText.includes({});",
                                        js_text("Finishing the last answer"))));
  EXPECT_EQ(sessions_titled(kAnswerTitle), 0) << "the answer became a session of its own";
  EXPECT_EQ(sessions_titled("Earlier notes"), 1);
  EXPECT_FALSE(stored_sessions_hold("No questions detected")) << "a run with a detected question was filed as empty";
  EXPECT_EQ(world_.action_cancellations(id), 0u) << "the answer was cancelled on the platform";
}

// A click on another session while the answer streams: the answer finishes into the session of the
// run, then Listen ends with the session-switch notice.
TEST_F(ListenE2e, AnotherSessionChosenWhileAnsweringLetsTheAnswerFinishIntoItsSession) {
  ASSERT_OK(world_.start_program());
  const std::string row = add_session("0b4c6f9e-2f3a-4d7e-9a51-3c2d1e0f4a6b", "Earlier notes");
  start_listening_from_launcher(true);
  const std::string id = ask_with_a_slow_answer(std::chrono::milliseconds(400));
  ASSERT_FALSE(id.empty());

  ASSERT_OK(world_.click(row));
  ASSERT_OK(world_.wait_for(fmt::format("return document.body.innerText.includes({});",
                                        js_text("Listen stopped when you switched sessions"))));
  // Until the answer is filed Listen cannot start again, and its button says why.
  EXPECT_TRUE(waits_until([&] { return footer_listen_reason() == "Finishing the last answer\u2026"; }))
      << "the footer's Listen gave no reason while the answer finished: '" << footer_listen_reason() << "'";
  expect_filed_once(id);
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "idle"; }));
}

// Quitting from the tray while the answer streams, and starting again before the platform has
// finished it: the restarted program files it within seconds of the platform finishing it, without
// a Listen start.
TEST_F(ListenE2e, AnAnswerStreamingAtQuitIsFiledSoonAfterThePlatformFinishesItOnceRestarted) {
  ASSERT_OK(world_.start_program());
  start_listening_from_launcher(true);
  const std::string id = ask_with_a_slow_answer(std::chrono::milliseconds(2000));
  ASSERT_FALSE(id.empty());

  ASSERT_OK(world_.stop_program());
  EXPECT_FALSE(stored_sessions_hold(kAnswer)) << "the answer was filed before the quit, not recovered";
  ASSERT_OK(world_.start_program());
  ASSERT_FALSE(settled_on_platform(id)) << "the restart took longer than the answer: nothing is left to follow";
  ASSERT_TRUE(waits_until([&] { return settled_on_platform(id); }, std::chrono::seconds(30)));
  EXPECT_TRUE(waits_until([&] { return stored_sessions_hold(kAnswer) && acknowledged(id); }, std::chrono::seconds(5)))
      << "the finished answer was not filed within seconds of the platform finishing it";
  expect_filed_once(id);
}

// Signing out while an answer streams cancels it on the platform: it never completes there, its
// marker goes, and nothing of it is kept for the account's next sign-in.
TEST_F(ListenE2e, SigningOutWhileAnAnswerStreamsCancelsItOnThePlatform) {
  ASSERT_OK(world_.start_program());
  start_listening_from_launcher(true);
  // Slow enough that opening Settings on a loaded machine comes well before its end.
  const std::string id = ask_with_a_slow_answer(std::chrono::milliseconds(2000));
  ASSERT_FALSE(id.empty());

  sign_out_from_settings();
  EXPECT_TRUE(waits_until([&] { return world_.action_cancellations(id) > 0; }, std::chrono::seconds(10)))
      << "the platform was never asked to cancel the answer";
  ASSERT_TRUE(waits_until([&] { return status_text("phase") == "idle"; }));
  auto snapshot = world_.platform().action_snapshot(id);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->at("status"), "cancelled");
  EXPECT_TRUE(waits_until([&] { return !marker_exists(id); })) << "the cancelled answer's marker stayed";
  EXPECT_FALSE(stored_sessions_hold(kAnswer));
}

}  // namespace
}  // namespace tolvek::test::e2e

#undef ASSERT_OK
