#include "app/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>

namespace tolvek::app {

int run(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("Tolvek needs a graphical display (X11): DISPLAY is not usable.\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tolvek");
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
  GtkWidget* label = gtk_label_new("Tolvek is being built.");
  gtk_container_add(GTK_CONTAINER(window), label);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace tolvek::app
