// The capture command on a real X server: a text window on screen is captured ("screenInstant"),
// read by Tesseract, kept as the active capture and answered by the fake provider; a second capture
// while one runs is refused.
#include <gtk/gtk.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "../os/text_fixture.hpp"
#include "command_fixture.hpp"
#include "desktop/executors.hpp"
#include "support/main_loop.hpp"

namespace tolvek::autopilot::test {
namespace {

// Shows the image in ImageMagick's viewer: a window of another program, which the capture keeps.
pid_t show_in_viewer(const std::string& png) {
  std::vector<std::string> args = {"display", "-geometry", "+40+40", png};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "display", nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

class CaptureContent : public AnswerCapture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    desktop::mark_main_thread();
    config::WindowConfig config;
    config.label = "main";
    config.title = "Workspace";
    config.url = "index.html";
    config.width = 200;
    config.height = 100;
    config.x = 1500;
    config.y = 900;
    auto window = app_.create_window(config);
    ASSERT_TRUE(window) << window.error();
    // The text the user wants answered, in another program's window.
    auto image = tolvek::test::render_text_image("What is two plus two?");
    ASSERT_TRUE(image) << image.error();
    png_ = (std::filesystem::temp_directory_path() / "question.png").string();
    ASSERT_TRUE(tolvek::test::write_png(*image, png_));
    viewer_ = show_in_viewer(png_);
    ASSERT_GT(viewer_, 0);
  }
  void TearDown() override {
    if (viewer_ > 0) {
      ::kill(viewer_, SIGTERM);
      ::waitpid(viewer_, nullptr, 0);
    }
  }

  // Captures until the viewer's text is on screen (the viewer maps its window in its own time).
  Reply capture_when_shown() {
    Reply last;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      last = call_pumping("autopilot_capture_content", capture_args());
      if (!last.ok || last.json.find("two plus two") != std::string::npos) return last;
    }
    return last;
  }

  // Starts the command and turns the main loop (as the program does) until it answers.
  Reply call_pumping(const std::string& name, bj::value payload) {
    auto wait = start_polled(name, std::move(payload));
    EXPECT_TRUE(tolvek::test::run_main_loop_until([&] { return wait.first(); }));
    return wait.second();
  }

  std::pair<std::function<bool()>, std::function<Reply()>> start_polled(const std::string& name, bj::value payload) {
    auto box = std::make_shared<std::pair<std::mutex, std::optional<Reply>>>();
    desktop::CommandCall c;
    c.name = name;
    c.payload = std::move(payload);
    c.window = "main";
    c.app = &app_;
    c.reply = desktop::CommandReply([box](bool ok, std::string text) {
      std::lock_guard lock(box->first);
      box->second = Reply{ok, std::move(text)};
    });
    EXPECT_TRUE(desktop::dispatch_ipc_command(table_, app_.workers(), std::move(c))) << name;
    return {[box] {
              std::lock_guard lock(box->first);
              return box->second.has_value();
            },
            [box] {
              std::lock_guard lock(box->first);
              return box->second.value_or(Reply{false, "\"<no answer>\""});
            }};
  }

  static bj::object capture_args() {
    return bj::object{{"captureMode", "screenInstant"}, {"captureWindow", "main"}};
  }

  std::string png_;
  pid_t viewer_ = 0;
};

TEST_F(CaptureContent, TheTextOnScreenIsCapturedAndAnswered) {
  const Reply captured = capture_when_shown();
  ASSERT_TRUE(captured.ok) << captured.json;
  const bj::object content = bj::parse(captured.json).as_object();
  const std::string id = bj::value_to<std::string>(content.at("captureId"));
  EXPECT_TRUE(id.starts_with("capture-")) << id;
  const std::string text = bj::value_to<std::string>(content.at("recognizedText"));
  EXPECT_NE(text.find("two plus two"), std::string::npos) << text;
  EXPECT_GE(content.at("textBlockCount").as_int64(), 1);
  for (const char* key : {"captureMs", "postCaptureMs", "ocrMs"}) EXPECT_TRUE(content.at(key).is_number()) << key;

  provider_.stream(paths::groq_chat, WireStyle::chat_completions, answer_of(kBatch));
  const Reply answered = call_pumping("autopilot_answer_capture", answer_args(id));
  ASSERT_TRUE(answered.ok) << answered.json;
  EXPECT_EQ(bj::parse(answered.json).at("captureId"), bj::value(id));
  const auto sent = provider_.requests_to(paths::groq_chat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("two plus two"), std::string::npos) << "the OCR text goes to the provider";
}

TEST_F(CaptureContent, ASecondCaptureWhileOneRunsIsRefused) {
  auto held = begin_capture_guard();  // a capture that is still running
  ASSERT_TRUE(held) << held.error();
  const Reply refused = call_pumping("autopilot_capture_content", capture_args());
  EXPECT_EQ(error_of(refused), kCaptureInProgress);
  held->reset();
  EXPECT_TRUE(call_pumping("autopilot_capture_content", capture_args()).ok);
}

TEST_F(CaptureContent, OnlyTheMainWindowIsAccepted) {
  const std::string error = error_of(call_pumping(
      "autopilot_capture_content", bj::object{{"captureMode", "screenInstant"}, {"captureWindow", "other"}}));
  EXPECT_NE(error.find("captureWindow"), std::string::npos) << error;
  EXPECT_TRUE(begin_capture_guard()) << "a refused argument never claims the slot";
}

}  // namespace
}  // namespace tolvek::autopilot::test
