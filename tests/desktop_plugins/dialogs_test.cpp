/*
 * Drives real GTK dialogs without a user: each test opens one, sends it a response from code and
 * checks what the callback received. The message dialog must map a response to yes or no, the file
 * dialog must give the chosen paths or nothing, and a dialog destroyed early must free its
 * callback without calling it. The tests need a display, which the fixture checks once for the
 * suite.
 */
#include "desktop/plugins/dialogs.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace tolvek::desktop {
namespace {

struct DialogFixture : ::testing::Test {
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
};

TEST_F(DialogFixture, MessageDialogAnswersWhichButton) {
  // Only OK and Yes count as acceptance. Closing the window arrives as GTK_RESPONSE_DELETE_EVENT
  // and counts as a refusal, like Cancel and No.
  const std::vector<std::pair<int, bool>> cases = {
      {GTK_RESPONSE_OK, true}, {GTK_RESPONSE_YES, true}, {GTK_RESPONSE_CANCEL, false},
      {GTK_RESPONSE_NO, false}, {GTK_RESPONSE_DELETE_EVENT, false}};
  for (const auto& [response, expected] : cases) {
    std::optional<bool> answer;
    // The percent signs would be taken for format directives if the text were ever passed to GTK
    // as a format string.
    GtkWidget* dialog = show_message_dialog({"Tolvek", "Quit %s %n now?", MessageKind::warning, MessageButtons::yes_no},
                                            [&](bool accepted) { answer = accepted; });
    ASSERT_NE(dialog, nullptr);
    gchar* text = nullptr;
    // g_object_get hands over a copy of the string, so the test must free it.
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Quit %s %n now?");  // shown literally
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected) << response;
  }
}

TEST_F(DialogFixture, FileDialogAnswersTheChosenFileOrNothing) {
  const test::TempDir folder("dialog");
  const std::filesystem::path& dir = folder.path();
  std::ofstream(dir / "notes.pdf") << "x";

  // The outer optional tells whether the callback ran, the inner one whether files were chosen. A
  // cancelled dialog therefore gives a filled outer value with an empty inner one.
  std::optional<std::optional<std::vector<std::filesystem::path>>> answer;
  GtkWidget* dialog = show_file_dialog({"Open", false, false, {{"PDF", {"*.pdf"}}}, dir, "", nullptr},
                                       [&](auto chosen) { answer = std::move(chosen); });
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), (dir / "notes.pdf").c_str()));
  // The chooser loads the folder in the background; the selection holds once it is loaded.
  auto selected = [&] {
    // The name is null as long as nothing is selected, and otherwise a copy to free; g_free
    // accepts both.
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool ok = name && (dir / "notes.pdf") == name;
    g_free(name);
    return ok;
  };
  // Both loops below share this deadline, so together they wait at most 30 seconds. The iterations
  // do not block, which lets the clock be checked each time round.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!selected() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  while (!answer && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, std::vector<std::filesystem::path>{dir / "notes.pdf"});

  // Without the reset, the answer of the first dialog would satisfy the check on the second.
  answer.reset();
  dialog = show_file_dialog({"Save", true, false, {}, dir, "export.md", nullptr},
                            [&](auto chosen) { answer = std::move(chosen); });
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->has_value());
}

// A dialog destroyed without an answer (its parent went, the program is leaving) lets go of its
// callback and what that holds: a caller waiting on it learns that no answer comes.
TEST_F(DialogFixture, ADialogDestroyedWithoutAnAnswerReleasesItsCallback) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  bool called = false;
  GtkWidget* files = show_file_dialog({"Open", false, true, {}, std::nullopt, "", nullptr},
                                      [held, &called](auto) { called = true; });
  GtkWidget* message = show_message_dialog({"Tolvek", "Gone?", MessageKind::info, MessageButtons::ok},
                                           [held, &called](bool) { called = true; });
  // Drops the test's own reference, so from here only the two callbacks keep the value alive.
  held.reset();
  gtk_widget_destroy(files);
  // The weak pointer expires only when the last owner is gone, so it must survive the first dialog
  // and end with the second.
  EXPECT_FALSE(watch.expired()) << "the message dialog still holds its callback";
  gtk_widget_destroy(message);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace tolvek::desktop
