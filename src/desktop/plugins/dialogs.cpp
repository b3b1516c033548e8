#include "desktop/plugins/dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "base/glib_ptr.hpp"

namespace tolvek::desktop {
namespace {

// The callback of one dialog. It belongs to the dialog's "response" handler and goes with it, so a
// dialog destroyed without an answer (its parent went, the program is leaving) drops the callback
// and with it whatever the caller's callback held: a command's reply then settles as unanswered.
template <typename Callback>
struct Pending {
  Callback done;

  static void release(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }
  // The callback, taken out before the dialog (and this with it) is destroyed.
  static Callback take(gpointer data) { return std::exchange(static_cast<Pending*>(data)->done, nullptr); }
};

template <typename Callback>
void connect_response(GtkWidget* dialog, GCallback handler, Callback done) {
  g_signal_connect_data(dialog, "response", handler, new Pending<Callback>{std::move(done)}, &Pending<Callback>::release,
                        static_cast<GConnectFlags>(0));
}

// A dialog answers from inside the toolkit's handling of the click or key that closed it, which goes
// on with the dialog's widgets after the handler returns (and a frame of its window may be being
// drawn): destroyed there, the toolkit would deliver the rest of that event to unrealized widgets and
// thaw a window that is gone. So it is hidden at once and destroyed once the main loop is idle.
void close_after_event(GtkWidget* dialog) {
  gtk_widget_hide(dialog);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(dialog), g_object_unref);
}

using MessageCallback = std::function<void(bool)>;

void answer_message(GtkDialog* dialog, gint response, gpointer data) {
  MessageCallback done = Pending<MessageCallback>::take(data);
  close_after_event(GTK_WIDGET(dialog));
  if (done) done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

using FileCallback = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

void answer_file(GtkDialog* dialog, gint response, gpointer data) {
  FileCallback done = Pending<FileCallback>::take(data);
  std::optional<std::vector<std::filesystem::path>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    const base::glib::SList files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* it = files.get(); it; it = it->next) {
      const base::glib::String name(static_cast<char*>(it->data));
      chosen->emplace_back(name.get());
    }
  }
  close_after_event(GTK_WIDGET(dialog));
  if (done) done(std::move(chosen));
}

// The chooser gives the keyboard focus to its location entry (on Control+L, or a typed "/") before
// the entry's row is laid out and realized, which the toolkit does at its next frame; a key typed
// within that frame would be handed to the unrealized entry, which the toolkit refuses with a
// critical warning. The entry is realized for that key instead, so that it takes the key as usual.
gboolean realize_focus_for_key(GtkWidget* window, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  if (focus && !gtk_widget_get_realized(focus) && gtk_widget_is_visible(focus)) gtk_widget_realize(focus);
  return FALSE;
}

}  // namespace

GtkWidget* show_message_dialog(const MessageDialogOptions& options, std::function<void(bool)> done) {
  const GtkMessageType type = options.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = options.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                 : options.buttons == MessageButtons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                              : GTK_BUTTONS_OK;
  // The message is shown as plain text ("%s"), never as markup or a format string.
  GtkWidget* dialog = gtk_message_dialog_new(options.parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             buttons, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  connect_response(dialog, G_CALLBACK(answer_message), std::move(done));
  gtk_widget_show(dialog);
  return dialog;
}

GtkWidget* show_file_dialog(const FileDialogOptions& options, FileCallback done) {
  const bool save = options.save;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.empty() ? nullptr : options.title.c_str(), options.parent,
      save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL,
      save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
  } else {
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  }
  if (options.directory) gtk_file_chooser_set_current_folder(chooser, options.directory->c_str());
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus_for_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus_for_key), nullptr);
  connect_response(dialog, G_CALLBACK(answer_file), std::move(done));
  gtk_widget_show(dialog);
  return dialog;
}

}  // namespace tolvek::desktop
