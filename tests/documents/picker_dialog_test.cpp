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
#include <vector>

#include "config/app_config.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "desktop/executors.hpp"
#include "documents/context_file_picker.hpp"
#include "documents/documents_commands.hpp"
#include "support/main_loop.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::documents {
namespace {

struct Answer {
  bool ok = false;
  std::string json;
};

// Every warning and critical GTK, GDK or GLib logs while the tests run (a failed assertion inside
// the toolkit is a critical), kept for the test to fail on and passed on to the usual output.
std::vector<std::string>& toolkit_complaints() {
  static std::vector<std::string> complaints;
  return complaints;
}

void keep_toolkit_complaint(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR))
    toolkit_complaints().push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
  g_log_default_handler(domain, level, message, data);
}

// A click of the first mouse button in the middle of a widget, sent to the X server as the user's
// mouse sends it (xdotool, XTEST), so the toolkit handles it as it handles the user's.
void click_at(GtkWidget* widget, int x, int y, int clicks) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(widget, top, x, y, &in_top_x, &in_top_y));
  gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
  const test::ProcessResult sent = test::run_process(
      {"xdotool", "mousemove", "--sync", std::to_string(origin_x + in_top_x), std::to_string(origin_y + in_top_y),
       "click", "--repeat", std::to_string(clicks), "--delay", "80", "1"});
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
}

// Whether the widget gets painted once asked to. The toolkit counts a dialog as mapped once it has
// asked for it; the window manager may not have put it on the display yet, and a click before then
// lands on whatever is beneath. The toolkit paints only a window that is on the display, so a painted
// widget is one a click reaches.
bool painted(GtkWidget* widget) {
  bool drawn = false;
  const gulong on_draw = g_signal_connect(
      widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      }),
      &drawn);
  gtk_widget_queue_draw(widget);
  const bool on_display = test::run_main_loop_until([&] { return drawn; });
  g_signal_handler_disconnect(widget, on_draw);
  return on_display;
}

void click(GtkWidget* widget) {
  click_at(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2, 1);
}


class PickerDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    desktop::mark_main_thread();
    g_log_set_default_handler(keep_toolkit_complaint, nullptr);
  }

  void SetUp() override { toolkit_complaints().clear(); }
  // However the dialog ended, the toolkit found nothing wrong in how it went.
  void TearDown() override {
    if (HasFailure()) return;
    EXPECT_TRUE(test::run_main_loop_until([] { return dialog(true) == nullptr; })) << "the file chooser stayed";
    for (const auto& complaint : toolkit_complaints()) ADD_FAILURE() << complaint;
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

  // The file chooser once it is on the display (or, with `hidden`, while it exists at all).
  static GtkWidget* dialog(bool hidden = false) {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && (hidden || gtk_widget_get_mapped(GTK_WIDGET(it->data))))
        found = GTK_WIDGET(it->data);
    g_list_free(windows);
    return found;
  }

  // Waits until the chooser has loaded its folder and selected the file.
  static bool selects(GtkWidget* shown, const std::filesystem::path& file) {
    auto* chooser = GTK_FILE_CHOOSER(shown);
    if (!gtk_file_chooser_select_filename(chooser, file.c_str())) return false;
    return test::run_main_loop_until([&] {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      const bool selected = name && file == name;
      g_free(name);
      return selected;
    });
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

// The dialog closed as the user closes it: a click on its buttons, or Return and Escape on the
// keyboard, which the toolkit goes on handling after the dialog has answered.
TEST_F(PickerDialog, ClickingOrKeyingOpenOrCancelClosesTheChooserCleanly) {
  const test::TempDir folder("picker-dialog");
  std::ofstream(folder / "notes.txt") << "notes";
  struct Case {
    const char* name;
    GtkResponseType button;
    const char* key;  // sent instead of a click of the button
    std::size_t files;
  };
  for (const Case& c : {Case{"open", GTK_RESPONSE_ACCEPT, nullptr, 1}, Case{"cancel", GTK_RESPONSE_CANCEL, nullptr, 0},
                        Case{"return", GTK_RESPONSE_ACCEPT, "Return", 1}, Case{"escape", GTK_RESPONSE_CANCEL, "Escape", 0}}) {
    SCOPED_TRACE(c.name);
    answer->reset();
    start_pick();
    GtkWidget* shown = wait_for_dialog();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(selects(shown, folder / "notes.txt"));
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(shown), c.button);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(painted(button)) << "the chooser's button was never painted";
    if (c.key != nullptr) {
      // Keys go to the window that has the focus, which the window manager gives the new dialog.
      ASSERT_TRUE(test::run_main_loop_until([&] { return gtk_window_is_active(GTK_WINDOW(shown)); }))
          << "the chooser never had the focus";
      const test::ProcessResult sent = test::run_process({"xdotool", "key", "--clearmodifiers", c.key});
      ASSERT_EQ(sent.exit_code, 0) << sent.err;
    } else {
      click(button);
    }
    ASSERT_TRUE(wait_for_answer()) << "the call was never answered";
    ASSERT_TRUE((*answer)->ok) << (*answer)->json;
    EXPECT_EQ(boost::json::parse((*answer)->json).as_array().size(), c.files) << (*answer)->json;
    EXPECT_TRUE(test::run_main_loop_until([] { return dialog(true) == nullptr; })) << "the file chooser stayed";
  }
}

// The file list inside the chooser (its only tree view of files).
GtkWidget* file_list(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget)) {
    // The places sidebar is a list box; the file list is the mapped tree view with a selected row.
    if (gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget))) > 0) return widget;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* it = children; it && !found; it = it->next) found = file_list(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// A double click on a file opens it, as most users choose a file: the chooser answers on the second
// press, and the toolkit still has that press's release to deliver.
TEST_F(PickerDialog, DoubleClickingAFileAnswersItAndClosesTheChooserCleanly) {
  const test::TempDir folder("picker-dialog");
  std::ofstream(folder / "twice.txt") << "twice";
  start_pick();
  GtkWidget* shown = wait_for_dialog();
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(selects(shown, folder / "twice.txt"));
  GtkWidget* list = nullptr;
  ASSERT_TRUE(test::run_main_loop_until([&] { return (list = file_list(shown)) != nullptr; })) << "no file list";
  ASSERT_TRUE(painted(list)) << "the file list was never painted";
  GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), nullptr);
  ASSERT_NE(rows, nullptr);
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(GTK_TREE_VIEW(list), static_cast<GtkTreePath*>(rows->data),
                              gtk_tree_view_get_column(GTK_TREE_VIEW(list), 0), &cell);
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  int x = 0, y = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(list), cell.x + cell.width / 2,
                                                    cell.y + cell.height / 2, &x, &y);
  click_at(list, x, y, 2);
  ASSERT_TRUE(wait_for_answer()) << "the call was never answered";
  ASSERT_TRUE((*answer)->ok) << (*answer)->json;
  const auto files = boost::json::parse((*answer)->json).as_array();
  ASSERT_EQ(files.size(), 1u) << (*answer)->json;
  EXPECT_EQ(files[0].at("name"), "twice.txt");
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
