// "context_files_pick" through the real dispatcher with the real GTK file chooser on the test's
// display: the call waits for the user, whatever the dialog ends with is what it answers, and the
// dialog says what it is for.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "documents/context_file_picker.hpp"
#include "documents/documents_commands.hpp"
#include "support/main_loop.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::documents {
namespace {

struct Answer {
  bool ok = false;
  std::string json;
};

class PickerDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    desktop::mark_main_thread();
  }

  PickerDialog() : app(config::GeneratedContext{}, desktop::AppOptions{false, 2}), table(documents_commands()) {
    app.manage(picked);
  }
  ~PickerDialog() override {
    if (GtkWidget* left = dialog()) gtk_widget_destroy(left);
  }

  // Starts the pick; its answer lands in `answer` while the main loop turns.
  void start_pick() {
    desktop::CommandCall call;
    call.name = "context_files_pick";
    call.payload = boost::json::value(boost::json::object{{"extensions", boost::json::array{"pdf", "txt"}}});
    call.app = &app;
    // The answer comes from a worker thread; it is kept on the main thread, where the test looks.
    call.reply = desktop::CommandReply([answer = answer](bool ok, std::string text) {
      desktop::post_to_main([answer, ok, text = std::move(text)] { *answer = Answer{ok, text}; });
    });
    ASSERT_TRUE(desktop::dispatch_ipc_command(table, app.workers(), std::move(call)));
  }

  // The file chooser once it is on the display.
  static GtkWidget* dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_mapped(GTK_WIDGET(it->data))) found = GTK_WIDGET(it->data);
    g_list_free(windows);
    return found;
  }

  GtkWidget* wait_for_dialog() {
    EXPECT_TRUE(test::run_main_loop_until([] { return dialog() != nullptr; })) << "no file chooser was shown";
    return dialog();
  }

  bool wait_for_answer() {
    return test::run_main_loop_until([this] { return answer->has_value(); });
  }

  std::shared_ptr<PickedFiles> picked = std::make_shared<PickedFiles>();
  desktop::App app;
  desktop::CommandTable table;
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
};

TEST_F(PickerDialog, TheCallWaitsForTheUserAndAnswersTheChosenFile) {
  const test::TempDir folder("picker-dialog");
  std::ofstream(folder / "brief.pdf") << "%PDF-1.4 brief";
  start_pick();
  GtkWidget* shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown)), "Tolvek: choose documents");
  // Shown and still open: nothing may have answered the call yet.
  ASSERT_FALSE(answer->has_value()) << "answered while the dialog is open: " << (*answer)->json;

  auto* chooser = GTK_FILE_CHOOSER(shown);
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, (folder / "brief.pdf").c_str()));
  // The chooser loads the folder in the background; the selection holds once it is loaded.
  ASSERT_TRUE(test::run_main_loop_until([&] {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    const bool selected = name && folder / "brief.pdf" == name;
    g_free(name);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(wait_for_answer());
  ASSERT_TRUE((*answer)->ok) << (*answer)->json;
  const auto files = boost::json::parse((*answer)->json).as_array();
  ASSERT_EQ(files.size(), 1u) << (*answer)->json;
  EXPECT_EQ(files[0].at("name"), "brief.pdf");
  EXPECT_EQ(files[0].at("size"), 14);
  EXPECT_EQ(read_picked_file(*picked, std::string(files[0].at("id").as_string())).value_or("<unread>"), "%PDF-1.4 brief");
}

TEST_F(PickerDialog, ADialogThatGoesAwayWithoutAnAnswerFailsTheCallAndKeepsTheSelection) {
  const test::TempDir folder("picker-dialog");
  std::ofstream(folder / "kept.txt") << "kept";
  auto earlier = record_picked_files(*picked, {(folder / "kept.txt").string()});
  ASSERT_TRUE(earlier) << earlier.error();
  start_pick();
  GtkWidget* shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  gtk_widget_destroy(shown);
  ASSERT_TRUE(wait_for_answer()) << "the call was never answered";
  EXPECT_FALSE((*answer)->ok);
  EXPECT_EQ((*answer)->json, "\"The file picker closed unexpectedly\"");
  EXPECT_EQ(picked->size(), 1u);
}

TEST_F(PickerDialog, CancellingAnswersAnEmptyListAndForgetsTheEarlierSelection) {
  const test::TempDir folder("picker-dialog");
  std::ofstream(folder / "old.txt") << "old";
  auto earlier = record_picked_files(*picked, {(folder / "old.txt").string()});
  ASSERT_TRUE(earlier) << earlier.error();
  start_pick();
  GtkWidget* shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  gtk_dialog_response(GTK_DIALOG(shown), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_for_answer());
  EXPECT_TRUE((*answer)->ok) << (*answer)->json;
  EXPECT_EQ((*answer)->json, "[]");
  EXPECT_EQ(picked->size(), 0u);
}

}  // namespace
}  // namespace tolvek::documents
