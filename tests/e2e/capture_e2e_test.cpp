// The first complete use of the real program by a signed-in account: a window with a question is on
// the screen, the user captures the screen from the launcher tile or with the shortcut, Tesseract
// reads it, the text goes to the (fake) platform as a cloud action, and the streamed, validated
// answer is written into the note. Also cancellation with Escape, a second capture while one runs,
// and a platform answer that is not a capture result. The own-key provider is never asked: with the
// platform configured, captures take the platform's route. A new user's first use starts at the
// sign-in screen: the e-mail code, first-time setup, and the first capture answered the same way.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <filesystem>
#include <thread>

#include "e2e/status_asserts.hpp"
#include "e2e/capture_world.hpp"
#include "support/desktop_driver/pixels.hpp"

namespace tolvek::test::e2e {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;


constexpr const char* kTitle = "Tolvek capture e2e";
const std::vector<std::string> kLines = {"Geography quiz", "What is the capital of Norway?"};
constexpr const char* kScreenTile = ".workspace-launcher-action.is-capture .workspace-launcher-action-main";
constexpr const char* kEscape = "\xEE\x80\x8C";  // the WebDriver key code of Escape (U+E00C)

// True once the note holds the text and no capture is pending any more: the answer was written.
std::string written(const std::string& text) {
  return fmt::format(
      "return !document.querySelector('.workspace-note-pending-capture') && "
      "[...document.querySelectorAll('.workspace-note-document')].some((d) => d.innerText.includes({}));",
      js_text(text));
}

void save_screenshot(const Pixels& pixels, const std::string& name) {
  const fs::path dir = fs::path(TOLVEK_CAPTURE_E2E_OUTPUT);
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  (void)write_png(pixels, (dir / name).string());
}

// The share of pixels in the box that differ between the two pictures.
double changed_share(const Pixels& before, const Pixels& after, Box box) {
  int changed = 0, total = 0;
  for (int y = std::max(0, box.top); y < std::min({box.bottom, before.height, after.height}); ++y)
    for (int x = std::max(0, box.left); x < std::min({box.right, before.width, after.width}); ++x) {
      ++total;
      if (colour_distance(before.at(x, y), after.at(x, y)) > 40) ++changed;
    }
  return total == 0 ? 0.0 : static_cast<double>(changed) / total;
}

class CaptureE2e : public testing::Test {
 protected:
  void SetUp() override {
    auto window = TextWindow::show(kTitle, kLines);
    ASSERT_TRUE(window) << window.error();
    window_ = std::move(*window);
    auto started = world_.start_program();
    ASSERT_TRUE(started) << started.error();
  }

  void answer_with(const std::string& answer, std::chrono::milliseconds gap = 0ms) {
    world_.answer_on_platform(capture_batch("What is the capital of Norway?", answer, "Capital of Norway"), gap);
  }

  std::size_t actions() const { return world_.action_request_log().size(); }

  std::unique_ptr<TextWindow> window_;
  CaptureWorld world_;
};

TEST_F(CaptureE2e, TheTileAndTheShortcutsCaptureAndTheAnswerIsWrittenIntoTheNote) {
  auto& page = world_.page();
  // Slow pieces, so that the answer is seen while it streams.
  answer_with("Oslo is the capital of Norway.", 400ms);
  ASSERT_OK(world_.wait_for(fmt::format("return !!document.querySelector({});", js_text(kScreenTile))));
  auto before = page.screenshot();
  ASSERT_TRUE(before) << before.error();

  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(
      "return [...document.querySelectorAll('.workspace-note-pending-capture .workspace-capture-preview-task')]"
      ".some((t) => t.innerText.includes('What is the capital of Norway?'));"));
  ASSERT_OK(world_.wait_for(written("Oslo is the capital of Norway.")));

  // What the platform got: the window's text as Tesseract read it, for the signed-in account; the
  // own-key provider was not asked.
  auto sent = world_.action_request_log();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("capital of Norway"), std::string::npos) << sent[0].body.substr(0, 4000);
  EXPECT_NE(sent[0].body.find("Geography quiz"), std::string::npos);
  EXPECT_NE(sent[0].body.find("\"kind\":\"screen\""), std::string::npos) << sent[0].body.substr(0, 400);
  EXPECT_TRUE(sent[0].header("Authorization").starts_with("Bearer ")) << "the action is asked for the account";
  EXPECT_EQ(world_.answer_requests(), 0u);

  // The answer is drawn where the page says it is (once the page has painted it).
  auto box = box_of_text(page, "Oslo is the capital of Norway.");
  ASSERT_TRUE(box) << box.error();
  auto after = screenshot_with_ink(page, *box);
  ASSERT_TRUE(after) << after.error();
  save_screenshot(*after, "capture-answer.png");
  EXPECT_GT(changed_share(*before, *after, *box), 0.02) << "nothing new was drawn where the answer is";

  // The shortcut captures again; its answer becomes the note's next section.
  answer_with("The capital of Norway is still Oslo.");
  ASSERT_OK(world_.wait_for("return !document.querySelector('.workspace-note-pending-capture');"));
  ASSERT_OK(world_.press_on_display("alt+super+c"));
  ASSERT_OK(world_.wait_for(written("The capital of Norway is still Oslo.")));
  EXPECT_EQ(actions(), 2u);
  EXPECT_OK(world_.wait_for(written("Oslo is the capital of Norway."), 1s));  // the first answer stays
  auto second = box_of_text(page, "The capital of Norway is still Oslo.");
  ASSERT_TRUE(second) << second.error();
  auto last = screenshot_with_ink(page, *second);
  ASSERT_TRUE(last) << last.error();
  save_screenshot(*last, "capture-shortcut-answer.png");

  // The area shortcut: the user drags over the window on the selection overlay.
  answer_with("Oslo, read from the selected area.");
  ASSERT_OK(world_.wait_for("return !document.querySelector('.workspace-note-pending-capture');"));
  ASSERT_OK(world_.press_on_display("alt+super+s"));
  ASSERT_OK(world_.wait_for_keyboard_grab());
  ASSERT_OK(world_.drag_on_display(4, 4, 890, 300));
  ASSERT_OK(world_.wait_for(written("Oslo, read from the selected area.")));
  sent = world_.action_request_log();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].body.find("capital of Norway"), std::string::npos) << sent[2].body.substr(0, 4000);
}

// The notices the page has shown so far, oldest first.
std::vector<std::string> notices(CaptureWorld& world) {
  std::vector<std::string> out;
  if (auto shown = world.page().execute("return window.__e2eNotices ?? [];"); shown && shown->is_array())
    for (const auto& n : shown->as_array()) out.emplace_back(n.as_string());
  return out;
}

constexpr const char* kNoCapturePending =
    "return !document.querySelector('.workspace-note-pending-capture') && "
    "!!document.querySelector('.workspace-launcher-action.is-capture .workspace-launcher-action-main:not([disabled])');";

TEST_F(CaptureE2e, EscapeStopsTheStreamingAnswerAndNothingIsWritten) {
  // The action streams the first part of its answer and then goes quiet with the stream open.
  const std::string batch = capture_batch("What is the capital of Norway?", "Oslo, on the Oslofjord, is the capital.",
                                          "Capital of Norway");
  world_.stall_on_platform(batch.substr(0, batch.size() - 40));
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(
      "return [...document.querySelectorAll('.workspace-capture-preview-answer')].some((e) => e.innerText.includes('Oslo'));"));
  ASSERT_OK(world_.press_key(kEscape));
  // The page ends the capture once the platform has confirmed the cancellation.
  ASSERT_OK(world_.wait_for(kNoCapturePending));
  auto started = world_.action_request_log();
  ASSERT_EQ(started.size(), 1u);
  const std::string first = CaptureWorld::action_id(started[0]);
  // The core may settle the page before its cancellation has reached the platform: wait for it.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (world_.action_cancellations(first) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(world_.action_cancellations(first), 1u) << "the action was not cancelled on the platform";
  EXPECT_EQ(notices(world_), std::vector<std::string>{}) << "a cancellation is no failure";
  EXPECT_FALSE(world_.page().execute("return !!document.querySelector('.workspace-note-document');")->as_bool());

  // The core let the action go: the next capture is answered and is the only note.
  answer_with("Oslo is the capital of Norway.");
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(written("Oslo is the capital of Norway.")));
  EXPECT_EQ(actions(), 2u);
  EXPECT_EQ(world_.page().execute("return document.querySelectorAll('.workspace-session-row').length;")->as_int64(), 1);
  EXPECT_EQ(notices(world_), std::vector<std::string>{});
  EXPECT_EQ(world_.answer_requests(), 0u);
}

// The platform's snapshot of an action that has finished with the text.
bj::object completed_action(const std::string& id, const std::string& result) {
  return {{"id", id},
          {"status", "completed"},
          {"result", result},
          {"error_code", nullptr},
          {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
          {"expires_at", "2099-01-01T00:00:00Z"}};
}

constexpr const char* kStreamingOslo =
    "return [...document.querySelectorAll('.workspace-capture-preview-answer')].some((e) => e.innerText.includes('Oslo'));";
// True once the page holds no pending cloud operation any more: every answer it kept was saved.
constexpr const char* kNoOperationKept =
    "return !Object.keys(localStorage).some((key) => key.startsWith('tolvek.cloud-operation.v1:'));";

// How often the words occur in the shown note.
std::int64_t times_in_note(CaptureWorld& world, const std::string& words) {
  auto count = world.page().execute(
      "const text = [...document.querySelectorAll('.workspace-note-document')].map((d) => d.innerText).join('\\n');"
      "return text.split(arguments[0]).length - 1;",
      bj::array{bj::value(words)});
  return count && count->is_int64() ? count->as_int64() : -1;
}

std::int64_t session_rows(CaptureWorld& world) {
  auto rows = world.page().execute("return document.querySelectorAll('.workspace-session-row').length;");
  return rows && rows->is_int64() ? rows->as_int64() : -1;
}

// The session manager ends the program while an answer streams into an existing session; the
// platform finishes the action meanwhile, and the next start files it into that session, once.
TEST_F(CaptureE2e, AnAnswerCutBySigtermIsFiledOnceIntoItsSessionAtTheNextStart) {
  answer_with("Oslo is the capital of Norway.");
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(written("Oslo is the capital of Norway.")));
  const std::string batch =
      capture_batch("What is the capital of Norway?", "Oslo has been the capital since 1814.", "Capital of Norway");
  world_.stall_on_platform(batch.substr(0, batch.size() - 40));
  ASSERT_OK(world_.wait_for("return !document.querySelector('.workspace-note-pending-capture');"));
  ASSERT_OK(world_.press_on_display("alt+super+c"));
  ASSERT_OK(world_.wait_for(kStreamingOslo));
  auto started = world_.action_request_log();
  ASSERT_EQ(started.size(), 2u);
  const std::string id = CaptureWorld::action_id(started[1]);

  ASSERT_OK(world_.terminate_program());
  ASSERT_TRUE(world_.platform().settle_running_action(id, completed_action(id, batch)))
      << "the quit cancelled the action on the platform";
  ASSERT_OK(world_.start_program());
  ASSERT_OK(world_.wait_for(written("since 1814")));
  ASSERT_OK(world_.wait_for(kNoOperationKept));
  EXPECT_EQ(times_in_note(world_, "since 1814"), 1) << world_.note_text();
  EXPECT_EQ(times_in_note(world_, "Oslo is the capital of Norway."), 1) << "the earlier answer stays";
  EXPECT_EQ(session_rows(world_), 1) << world_.note_text();
  EXPECT_EQ(world_.action_request_log().size(), 2u) << "the action was asked for again";
}

// A capture from the launcher cut by Quit, with the action still running when the program is back:
// once the platform has finished it, it is filed into a new session of the launcher's context,
// which still holds what the user typed there.
TEST_F(CaptureE2e, AnAnswerFromTheLauncherCutByQuitIsFiledIntoANewSessionOfTheLaunchersContext) {
  auto& page = world_.page();
  const std::string instructions = "Answer in one sentence.";
  const std::string field = ".workspace-context-sidebar textarea.project-context-instructions:not(.job-context-description)";
  ASSERT_OK(world_.wait_for(fmt::format("return !!document.querySelector({}) && !document.querySelector({}).disabled;",
                                        js_text(field), js_text(field))));
  auto area = page.find_element(field);
  ASSERT_TRUE(area) << area.error();
  ASSERT_OK(page.type_text(*area, instructions));
  auto draft = page.execute("return localStorage.getItem(arguments[0]);",
                            bj::array{bj::value(std::string("tolvek.session-context.v1:") + kAccount)});
  ASSERT_TRUE(draft && draft->is_string()) << (draft ? bj::serialize(*draft) : draft.error());
  const std::string context(draft->as_string());
  ASSERT_TRUE(waits_until([&] {
    auto status = world_.invoke("project_context_status", {{"projectId", context}});
    return status && status->is_object() && status->as_object().if_contains("customInstructions") &&
           status->at("customInstructions") == bj::value(instructions);
  })) << "the instructions were not saved";

  const std::string batch = capture_batch("What is the capital of Norway?", "Oslo, in one sentence.", "Capital of Norway");
  world_.stall_on_platform(batch.substr(0, batch.size() - 40));
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(kStreamingOslo));
  auto started = world_.action_request_log();
  ASSERT_EQ(started.size(), 1u);
  const std::string id = CaptureWorld::action_id(started[0]);

  ASSERT_OK(world_.stop_program());
  ASSERT_OK(world_.start_program());
  ASSERT_TRUE(world_.platform().settle_running_action(id, completed_action(id, batch)))
      << "the quit cancelled the action on the platform";
  const std::string row = fmt::format("[data-session-id={}]", js_text(id));
  ASSERT_OK(world_.wait_for(fmt::format("return !!document.querySelector({});", js_text(row))));
  ASSERT_OK(world_.wait_for(kNoOperationKept));
  ASSERT_OK(world_.click(row + " .workspace-session-select"));
  ASSERT_OK(world_.wait_for(written("Oslo, in one sentence.")));
  ASSERT_OK(world_.wait_for(fmt::format("return document.querySelector({})?.value === {};", js_text(field), js_text(instructions))));
  EXPECT_EQ(times_in_note(world_, "Oslo, in one sentence."), 1) << world_.note_text();
  EXPECT_EQ(session_rows(world_), 1) << world_.note_text();
}

TEST_F(CaptureE2e, EscapeWhileTheScreenIsStillBeingCapturedStartsNoAction) {
  // A selection capture waits on its overlay: Escape in the workspace comes while the capture runs.
  answer_with("This answer must never be asked for.");
  ASSERT_OK(world_.press_on_display("alt+super+s"));
  ASSERT_OK(world_.wait_for_keyboard_grab());
  ASSERT_OK(world_.wait_for("return !!document.querySelector('.workspace-note-pending-capture');"));
  ASSERT_OK(world_.press_key(kEscape));
  ASSERT_OK(world_.wait_for(kNoCapturePending));
  // The user still selects the window: the capture ends with its text, after the page let it go.
  ASSERT_OK(world_.drag_on_display(4, 4, 890, 300));

  // The core reads the selected area after the page let the capture go; until then it refuses
  // another capture. Once a capture of its own goes through, the first one is over.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    auto probe = world_.invoke("autopilot_capture_content", {{"captureMode", "screenInstant"}, {"captureWindow", "main"}});
    if (probe) break;
    ASSERT_NE(probe.error().find("CAPTURE_IN_PROGRESS"), std::string::npos) << probe.error();
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cancelled capture never let the slot go";
    std::this_thread::sleep_for(100ms);
  }
  // The page sent nothing for the cancelled capture; a capture from the tile is answered as usual.
  answer_with("Oslo is the capital of Norway.");
  ASSERT_OK(world_.wait_for(kNoCapturePending));
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(written("Oslo is the capital of Norway.")));
  EXPECT_EQ(actions(), 1u) << "the cancelled capture was still sent for an answer";
  EXPECT_EQ(world_.note_text().find("must never"), std::string::npos);
}

TEST_F(CaptureE2e, ASecondCaptureWhileOneRunsIsRefusedWithItsMessage) {
  // A capture started elsewhere holds the slot while its selection overlay waits for the user.
  ASSERT_OK(world_.start_held("autopilot_capture_content", {{"captureMode", "selection"}, {"captureWindow", "main"}}));
  ASSERT_OK(world_.wait_for_keyboard_grab());
  answer_with("Oslo is the capital of Norway.");
  ASSERT_OK(world_.click(kScreenTile));
  const std::string refused = "Another capture is already in progress. Finish or cancel it, then try again.";
  ASSERT_OK(world_.wait_for(fmt::format("return (window.__e2eNotices ?? []).includes({});", js_text(refused))));
  EXPECT_EQ(actions(), 0u);

  // Escape on the overlay ends the first capture quietly; then the screen can be captured again.
  ASSERT_OK(world_.press_on_display("Escape"));
  auto held = world_.held_answer();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->at("body"), "\"Screen capture was cancelled\"") << bj::serialize(*held);
  ASSERT_OK(world_.wait_for(kNoCapturePending));
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(written("Oslo is the capital of Norway.")));
  EXPECT_EQ(actions(), 1u);
}

TEST_F(CaptureE2e, APlatformAnswerThatIsNoCaptureResultFailsTheCaptureWithItsNotice) {
  world_.answer_on_platform("Oslo, I think. Not JSON at all.");
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for("return (window.__e2eNotices ?? []).length > 0;"));
  ASSERT_OK(world_.wait_for(kNoCapturePending));
  const auto shown = notices(world_);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "AI returned an invalid response. Please try again");
  EXPECT_EQ(actions(), 1u) << "the platform validates its own answers: the page asks once";
  EXPECT_EQ(world_.answer_requests(), 0u);
  EXPECT_FALSE(world_.page().execute("return !!document.querySelector('.workspace-note-document');")->as_bool());
}

// The worker script the page's build made for code highlighting, as the page names it.
std::string highlight_worker_path() {
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(fs::path(TOLVEK_FRONTEND_DIST_DIR) / "assets", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("highlight-worker-") && name.ends_with(".js")) return "/assets/" + name;
  }
  return {};
}

// Code in an answer is coloured through the page's highlighting worker, which this web view must be
// able to start from the program's own scheme under its content policy (where it cannot, the page
// colours on its own thread, so the colours alone would not show that the worker runs).
TEST_F(CaptureE2e, CodeInAnAnswerIsColouredAndTheHighlightingWorkerRunsInTheWebView) {
  const std::string worker = highlight_worker_path();
  ASSERT_FALSE(worker.empty()) << "the page's build has no highlighting worker";
  answer_with("Like this:\n\n```ts\nconst capital = \"Oslo\"; // Norway\n```");
  ASSERT_OK(world_.click(kScreenTile));
  ASSERT_OK(world_.wait_for(written("const capital")));
  ASSERT_OK(world_.wait_for(
      "return document.querySelectorAll(\".workspace-note-document .code-block-content code "
      "span[style*='--shiki-light']\").length > 0;"));
  auto replied = world_.page().execute_async(R"js(
    const done = arguments[arguments.length - 1];
    try {
      const worker = new Worker(new URL(arguments[0], location.href), { type: "module" });
      worker.onmessage = (event) => done(event.data && event.data.id === 7 ? "replied" : "an odd reply");
      worker.onerror = (event) => done("the worker failed: " + (event.message || "no message"));
      worker.postMessage({ id: 7, kind: "tokenize", language: "none-such", code: "x" });
    } catch (error) {
      done("no worker: " + error);
    }
  )js", bj::array{bj::value(worker)});
  ASSERT_TRUE(replied) << replied.error();
  EXPECT_EQ(replied->as_string(), "replied");
}

// A new user: the sign-in screen takes the address and the code the platform mailed, first-time
// setup is skipped through, and the first capture from the workspace is answered by a cloud action
// asked for that account.
TEST(FirstUse, ANewUserSignsInWithAnEmailCodeAndTheFirstCaptureIsAnsweredByACloudAction) {
  auto window = TextWindow::show(kTitle, kLines);
  ASSERT_TRUE(window) << window.error();
  CaptureWorld world;
  const std::string email = "new.user@example.test";
  world.platform().set_next_otp_code("482913");
  ASSERT_OK(world.start_signed_out());
  auto& page = world.page();

  auto field = page.find_element("#root .sign-in-screen input[type=email]");
  ASSERT_TRUE(field) << field.error();
  ASSERT_OK(page.type_text(*field, email));
  ASSERT_OK(world.click(".sign-in-form button[type=submit]"));
  ASSERT_OK(world.wait_for("return document.querySelectorAll('.email-code-slots input').length === 6;"));
  auto slot = page.find_element(".email-code-slots input");
  ASSERT_TRUE(slot) << slot.error();
  ASSERT_OK(page.type_text(*slot, "482913"));
  ASSERT_OK(world.wait_for(
      "return [...document.querySelectorAll('.email-code-slots input')].map((i) => i.value).join('') === '482913';"));
  ASSERT_OK(world.click(".sign-in-form button[type=submit]"));

  // First-time setup: the permissions step is skipped and setup finished (deferred on a desktop
  // without sound), and the workspace opens.
  ASSERT_OK(world.click(".onboarding-footer .onboarding-link"));
  ASSERT_OK(world.wait_for("return !document.querySelector('.onboarding-footer .onboarding-link');"));
  ASSERT_OK(world.click(".onboarding-footer .onboarding-navigation button"));
  ASSERT_OK(world.wait_for("return !document.querySelector('.onboarding-footer') && !document.querySelector('.sign-in-screen');"));
  ASSERT_OK(world.wait_for(kWorkspaceShown));
  auto me = world.invoke("account_me", {});
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->at_pointer("/profile/email"), bj::value(email)) << bj::serialize(*me);

  world.answer_on_platform(capture_batch("What is the capital of Norway?", "Oslo is the capital of Norway.",
                                         "Capital of Norway"));
  ASSERT_OK(world.click(kScreenTile));
  ASSERT_OK(world.wait_for(written("Oslo is the capital of Norway.")));
  auto sent = world.action_request_log();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find("capital of Norway"), std::string::npos) << sent[0].body.substr(0, 4000);
  EXPECT_TRUE(sent[0].header("Authorization").starts_with("Bearer ")) << "the action is asked for the account";
  EXPECT_EQ(world.answer_requests(), 0u);
  // The one-time code was asked for the address typed on the sign-in screen.
  std::size_t asked = 0;
  for (const auto& request : world.platform().requests())
    if (request.method == "POST" && request.target.starts_with("/auth/v1/otp") &&
        request.body.find(email) != std::string::npos)
      ++asked;
  EXPECT_EQ(asked, 1u);
}

}  // namespace
}  // namespace tolvek::test::e2e

#undef ASSERT_OK
#undef EXPECT_OK
