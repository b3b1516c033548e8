// The smallest WebKitGTK program that shows a page: one window of the workspace's size with one web
// view, shown at once, loading the page given as its argument. The yardstick of the start benchmark.
// Each SIGUSR1 opens one more window of About's size (the previous one closed) with a new web view on
// the same context, loading the same page: the yardstick of a window opened later on request. The
// page is static (the benchmarks give minimal_page.html), so that the windows rest once it is in.
// Each web view renders as the program's do (desktop/gtk/web_view_rendering.hpp): without a GPU, on
// the CPU, so that the yardstick carries neither more nor less drawing machinery than the program.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>

#include "desktop/gtk/web_view_rendering.hpp"

namespace {

const char* page = nullptr;
GtkWidget* second = nullptr;

GtkWidget* new_web_view() {
  GtkWidget* view = webkit_web_view_new();
  tolvek::desktop::apply_web_view_rendering(WEBKIT_WEB_VIEW(view));
  return view;
}

gboolean open_second_window(gpointer) {
  if (second) gtk_widget_destroy(second);
  second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(second, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (second == w) second = nullptr;
                   }),
                   nullptr);
  gtk_window_set_title(GTK_WINDOW(second), "Minimal WebKitGTK second");
  gtk_window_set_default_size(GTK_WINDOW(second), 320, 270);
  // In the screen's corner, clear of the first window: until a new window has drawn itself the
  // display shows what lies beneath it there, and the first window's page would pass for its content.
  gtk_window_move(GTK_WINDOW(second), 0, 0);
  GtkWidget* view = new_web_view();
  gtk_container_add(GTK_CONTAINER(second), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  gtk_widget_show_all(second);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  page = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 660);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget* view = new_web_view();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGUSR1, open_second_window, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
