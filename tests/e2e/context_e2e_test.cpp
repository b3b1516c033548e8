// Context documents in the real program: a PDF and a Word document dropped on the context sidebar
// go through the page's upload path to the real context commands, are listed with their names and
// sizes, are still there after the program starts again, and their text reaches the platform with
// the next capture's cloud action.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/app_paths.hpp"
#include "base/base64.hpp"
#include "documents/zip_builder.hpp"
#include "e2e/status_asserts.hpp"
#include "e2e/capture_world.hpp"
#include "pdf_text/pdf_fixtures.hpp"
#include "support/desktop_driver/x11_windows.hpp"
#include "support/process.hpp"

namespace tolvek::test::e2e {
namespace {

namespace bj = boost::json;


struct Document {
  std::string name;
  std::string type;
  std::string bytes;
};

Document launch_brief() {
  pdf_text::test::PdfBuilder pdf;
  pdf.add_page("BT /F1 14 Tf 72 720 Td (Project codename Bluefinch launches in March.) Tj ET\n",
               pdf_text::test::PdfBuilder::resources({{"F1", pdf.helvetica()}}));
  return {"Launch brief.pdf", "application/pdf", pdf.bytes()};
}

Document budget_plan() {
  return {"Budget plan.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
          docx_with_body("<w:p><w:r><w:t>The budget owner is Marisol Quintero.</w:t></w:r></w:p>")};
}

// The size as the sidebar writes it in English: kilobytes with at most one decimal.
std::string shown_size(std::size_t bytes) {
  const double tenths = std::round(static_cast<double>(bytes) / 1024.0 * 10.0);
  const auto whole = static_cast<long long>(tenths) / 10, decimal = static_cast<long long>(tenths) % 10;
  return decimal == 0 ? fmt::format("{} kB", whole) : fmt::format("{}.{} kB", whole, decimal);
}

// Drops the files on the sidebar's document area as the desktop's file manager would: a drop whose
// data holds the files, read by the page itself.
Status drop_files(CaptureWorld& world, const std::vector<Document>& documents) {
  bj::array files;
  for (const auto& d : documents) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(d.bytes.data());
    files.push_back(bj::object{{"name", d.name}, {"type", d.type}, {"base64", base::base64_encode(base::ByteView(data, d.bytes.size()))}});
  }
  TRY(world.wait_for("return [...document.querySelectorAll('.workspace-context-sidebar.is-open .project-context-dropzone')]"
                     ".some((z) => !z.disabled);"));
  auto dropped = world.page().execute(R"JS(
    const zone = [...document.querySelectorAll('.workspace-context-sidebar.is-open .project-context-dropzone')]
      .find((z) => !z.disabled);
    const data = new DataTransfer();
    for (const f of arguments[0]) {
      const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0));
      data.items.add(new File([bytes], f.name, { type: f.type }));
    }
    for (const type of ["dragenter", "dragover", "drop"])
      zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    return data.files.length;
  )JS", bj::array{files});
  if (!dropped) return fail(dropped.error());
  if (dropped->as_int64() != static_cast<std::int64_t>(documents.size())) return fail("the drop carried no files");
  return {};
}

// True once the sidebar lists every document with its name and size.
std::string listed(const std::vector<Document>& documents) {
  bj::array expected;
  for (const auto& d : documents) expected.push_back(bj::array{bj::value(d.name), bj::value(shown_size(d.bytes.size()))});
  return fmt::format(R"JS(
    const expected = {};
    const rows = [...document.querySelectorAll('.workspace-context-sidebar.is-open .project-context-file')].map((row) =>
      [row.querySelector('.project-context-file-name')?.textContent, row.querySelector('.project-context-file-size')?.textContent]);
    return JSON.stringify(rows) === JSON.stringify(expected);
  )JS", bj::serialize(expected));
}

TEST(ContextE2e, DroppedDocumentsAreListedKeptAcrossARestartAndSentWithTheNextCapture) {
  auto window = TextWindow::show("Tolvek context e2e", {"Planning meeting", "Who owns the budget of Bluefinch?"});
  ASSERT_TRUE(window) << window.error();
  CaptureWorld world;
  ASSERT_OK(world.start_program());
  const std::vector<Document> documents{launch_brief(), budget_plan()};
  ASSERT_OK(drop_files(world, documents));
  ASSERT_OK(world.wait_for(listed(documents)));

  // A new start of the program on the same data shows them again.
  ASSERT_OK(world.stop_program());
  ASSERT_OK(world.start_program());
  ASSERT_OK(world.wait_for(listed(documents)));
  auto rows = box_of_text(world.page(), budget_plan().name, ".workspace-context-sidebar.is-open .project-context-documents");
  ASSERT_TRUE(rows) << rows.error();
  if (auto shot = screenshot_with_ink(world.page(), *rows)) {
    std::error_code ignored;
    std::filesystem::create_directories(TOLVEK_CAPTURE_E2E_OUTPUT, ignored);
    (void)write_png(*shot, std::string(TOLVEK_CAPTURE_E2E_OUTPUT) + "/context-documents.png");
  }

  world.answer_on_platform(
      capture_batch("Who owns the budget of Bluefinch?", "Marisol Quintero owns the budget.", "Bluefinch budget"));
  ASSERT_OK(world.click(".workspace-launcher-action.is-capture .workspace-launcher-action-main"));
  ASSERT_OK(world.wait_for(
      "return !document.querySelector('.workspace-note-pending-capture') && "
      "[...document.querySelectorAll('.workspace-note-document')].some((d) => d.innerText.includes('Marisol Quintero owns'));"));
  const auto sent = world.action_request_log();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(world.answer_requests(), 0u);
  const std::string& body = sent[0].body;
  EXPECT_NE(body.find("Project codename Bluefinch launches in March."), std::string::npos) << body.substr(0, 6000);
  EXPECT_NE(body.find("The budget owner is Marisol Quintero."), std::string::npos);
  EXPECT_NE(body.find("Who owns the budget"), std::string::npos)
      << "the window's text; the screen was read as: " << body.substr(std::min(body.find("ocr"), body.size()), 3000);
}

// A job description typed on the launcher stays the launcher's after the user has looked at another
// session and the program has started again: New session shows it, and its context is still on disk.
TEST(ContextE2e, AJobTypedOnTheLauncherIsWhatNewSessionShowsAfterAnotherSessionAndARestart) {
  auto window = TextWindow::show("Tolvek context e2e", {"Geography quiz", "What is the capital of Norway?"});
  ASSERT_TRUE(window) << window.error();
  CaptureWorld world;
  ASSERT_OK(world.start_program());
  // A first session, answered from the launcher.
  world.answer_on_platform(capture_batch("What is the capital of Norway?", "Oslo is the capital of Norway.", "Capital of Norway"));
  ASSERT_OK(world.click(".workspace-launcher-action.is-capture .workspace-launcher-action-main"));
  ASSERT_OK(world.wait_for("return document.querySelectorAll('.workspace-session-row').length === 1 && "
                           "!document.querySelector('.workspace-note-pending-capture');"));
  // The launcher again, and a job description typed into its context.
  const std::string draft_key = std::string("tolvek.session-context.v1:") + kAccount;
  const auto draft = [&]() -> std::string {
    auto id = world.page().execute("return localStorage.getItem(arguments[0]);", bj::array{bj::value(draft_key)});
    return id && id->is_string() ? std::string(id->as_string()) : std::string();
  };
  const std::string first_draft = draft();
  ASSERT_FALSE(first_draft.empty());
  ASSERT_OK(world.click(".workspace-sidebar-new-session"));
  ASSERT_OK(world.wait_for("return !!document.querySelector('.workspace-launcher');"));
  const std::string area = ".workspace-context-sidebar .job-context-description";
  // The new session's copy becomes the launcher's context once the copy is made.
  ASSERT_TRUE(waits_until([&] { return !draft().empty() && draft() != first_draft; })) << first_draft;
  const std::string context = draft();
  // The panel shows the copy, loaded: its field is the copy's, not the one of the context it left.
  ASSERT_OK(world.wait_for(fmt::format(
      "return document.querySelector('.workspace-context-sidebar')?.dataset.contextId === {} && "
      "document.querySelector({})?.disabled === false;",
      js_text(context), js_text(area))));
  const std::string job = "Backend engineer at Example, on call twice a month";
  auto field = world.page().find_element(area);
  ASSERT_TRUE(field) << field.error();
  ASSERT_OK(world.page().type_text(*field, job));
  auto stored = base::app_data_dir();
  ASSERT_TRUE(stored) << stored.error();
  const std::filesystem::path file = *stored / "project-context" / (context + ".json");
  const auto file_holds_job = [&] {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find(job) != std::string::npos;
  };
  ASSERT_TRUE(waits_until(file_holds_job)) << file;

  // Another session is looked at, the program starts again, and New session is asked for.
  ASSERT_OK(world.click(".workspace-session-row .workspace-session-select"));
  ASSERT_OK(world.wait_for("return !document.querySelector('.workspace-launcher');"));
  ASSERT_OK(world.stop_program());
  ASSERT_OK(world.start_program());
  ASSERT_OK(world.wait_for("return !!document.querySelector('.workspace-session-row.is-active');"));
  ASSERT_OK(world.click(".workspace-sidebar-new-session"));
  ASSERT_OK(world.wait_for(fmt::format("return !!document.querySelector('.workspace-launcher') && "
                                       "document.querySelector({})?.value === {};",
                                       js_text(area), js_text(job))));
  EXPECT_EQ(draft(), context);
  EXPECT_TRUE(file_holds_job()) << file;
}

// A document added as a user adds one: the document area opens the system's file dialog, the file's
// path is typed into the dialog's location entry, and the document is listed in the context; the
// toolkit prints no critical warning on the way.
TEST(ContextE2e, ADocumentChosenInTheFileDialogIsListed) {
  CaptureWorld world;
  ASSERT_OK(world.start_program());
  Document brief = launch_brief();
  brief.name = "launch-brief.pdf";  // typed letter by letter: a plain name keeps the typing simple
  const std::filesystem::path folder = std::filesystem::path(std::getenv("TOLVEK_TEST_ROOT")) / "picked";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / brief.name, std::ios::binary) << brief.bytes;

  ASSERT_OK(world.wait_for("return [...document.querySelectorAll('.workspace-context-sidebar.is-open .project-context-dropzone')]"
                           ".some((z) => !z.disabled);"));
  ASSERT_OK(world.click(".workspace-context-sidebar.is-open .project-context-dropzone"));
  auto dialog = wait_for_viewable_window("Tolvek: choose documents", kWait);
  ASSERT_TRUE(dialog) << dialog.error();
  const std::string id = std::to_string(dialog->id);
  // Types the path into the location entry, replacing what it held.
  const auto type_path = [&] {
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"xdotool", "windowactivate", "--sync", id},
             {"xdotool", "key", "--clearmodifiers", "ctrl+l"},
             {"xdotool", "key", "--clearmodifiers", "ctrl+a"},
             {"xdotool", "type", "--clearmodifiers", "--delay", "20", (folder / brief.name).string()}}) {
      const ProcessResult done = run_process(step);
      if (done.exit_code != 0) return ::testing::AssertionFailure() << step[1] << ": " << done.err;
    }
    return ::testing::AssertionSuccess();
  };
  ASSERT_TRUE(type_path());
  // Enter opens the typed file. The chooser takes it only once it has looked the path up, which it
  // does while the user types: a press that came before is pressed again, as a user does. On a
  // loaded display a typed key can be lost; a path not taken after a few presses is typed again,
  // as a user would on seeing it unaccepted.
  const auto dialog_open = [&] {
    auto windows = managed_windows();
    return windows && std::any_of(windows->begin(), windows->end(), [&](const ScreenWindow& w) { return w.id == dialog->id; });
  };
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (int press = 1; dialog_open() && std::chrono::steady_clock::now() < deadline; ++press) {
    // A step fails when the dialog closed since the look above; only a failure with it open counts.
    if (press % 4 == 0) {
      const auto typed = type_path();
      if (!typed && dialog_open()) FAIL() << typed.message();
    }
    const bool pressed = run_process({"xdotool", "windowactivate", "--sync", id}).exit_code == 0 &&
                         run_process({"xdotool", "key", "--clearmodifiers", "Return"}).exit_code == 0;
    if (!pressed && dialog_open()) FAIL() << "xdotool could not press Return in the dialog";
    for (int look = 0; look < 20 && dialog_open(); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Listed only once the dialog's answer reached the page, after the user chose: the call waited.
  if (Status shown = world.wait_for(listed({brief})); !shown) {
    // What the dialog showed when the document never arrived.
    if (auto still = managed_windows())
      for (const auto& window : *still)
        if (window.title == dialog->title)
          if (auto shot = grab_screen(window.box())) {
            std::error_code ignored;
            std::filesystem::create_directories(TOLVEK_CAPTURE_E2E_OUTPUT, ignored);
            (void)write_png(*shot, std::string(TOLVEK_CAPTURE_E2E_OUTPUT) + "/file-dialog.png");
            ADD_FAILURE() << "the dialog is still open; see file-dialog.png";
          }
    FAIL() << shown.error();
  }
  // The toolkit complained of nothing while the user typed into its dialog.
  std::ifstream log(world.page().driver_log_path());
  for (std::string line; std::getline(log, line);) EXPECT_EQ(line.find("Gtk-CRITICAL"), std::string::npos) << line;
}

}  // namespace
}  // namespace tolvek::test::e2e

#undef ASSERT_OK
