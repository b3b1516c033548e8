// A plain window with large, known text for capture tests: `tolvek_e2e_text_window TITLE LINE...`
// shows the lines in a big sans-serif face, black on white, at the top left of the screen, and runs
// until it is killed or its standard input ends.
#include <gtk/gtk.h>
#include <unistd.h>

#include <string>

namespace {

gboolean on_input(GIOChannel*, GIOCondition condition, gpointer) {
  char buffer[256];
  if ((condition & (G_IO_HUP | G_IO_ERR)) || ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  std::string text;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) text += '\n';
    text += argv[i];
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  // Above the program's windows: one of them over the text would, once hidden for the capture, leave
  // its pixels there until this window repaints, and a loaded test machine can delay that repaint
  // past the capture's settling time (no compositor keeps the contents of covered windows).
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 320);
  GtkWidget* label = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<span font_desc=\"DejaVu Sans 26\" foreground=\"#000000\">%s</span>", text.c_str());
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_margin_start(label, 32);
  gtk_widget_set_margin_top(label, 32);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
