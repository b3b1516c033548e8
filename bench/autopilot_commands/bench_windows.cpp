/*
 * Puts two kinds of window on an X screen and reads pixels back to tell when they are visible.
 * Each window has its own thread: one runs a plain Xlib event loop that counts exposures and
 * answers them by drawing, the other a GTK main loop. The Xlib window shares its counters with
 * waiting callers under a mutex and condition variable, and its connection belongs to the serving
 * thread from the moment that thread starts until it is joined. The screen readers open
 * connections of their own, so they can run beside both.
 */
#include "bench_windows.hpp"

#include <poll.h>

#include <future>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolvek::bench {

// When the display cannot be opened, no thread is started and open() stays false. Otherwise the
// thread starts last, once all Xlib calls of the constructor are done, so two threads do not use
// the connection at once.
ProgramWindow::ProgramWindow(Area area, std::optional<std::chrono::milliseconds> repaint_delay,
                             bool server_background, std::vector<std::string> lines)
    : area_(area), delay_(repaint_delay), lines_(std::move(lines)) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  XSetWindowAttributes attributes{};
  attributes.event_mask = ExposureMask;
  unsigned long mask = CWEventMask;
  if (server_background) {
    attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    mask |= CWBackPixel;
  } else {
    // With None the server paints nothing on exposure and leaves the old pixels in place.
    attributes.background_pixmap = None;
    mask |= CWBackPixmap;
  }
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), area.x, area.y, static_cast<unsigned>(area.width),
                          static_cast<unsigned>(area.height), 0, CopyFromParent, InputOutput, CopyFromParent, mask,
                          &attributes);
  XStoreName(display_, window_, "tolvek-bench-program");
  XSizeHints hints{};
  // Marks the position and size as the user's choice, which window managers usually respect; the
  // pixel comparisons rely on the window being where the area says.
  hints.flags = USPosition | USSize;
  hints.x = area.x;
  hints.y = area.y;
  hints.width = area.width;
  hints.height = area.height;
  XSetWMNormalHints(display_, window_, &hints);
  XMapWindow(display_, window_);
  XFlush(display_);
  thread_ = std::thread([this] { serve(); });
}

// The stop flag is set under the lock so that a repaint delay in progress sees it and ends early.
// The join must come before the display is closed, as the thread still uses the connection.
ProgramWindow::~ProgramWindow() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (display_) XCloseDisplay(display_);
}

void ProgramWindow::draw() {
  GC gc = XCreateGC(display_, window_, 0, nullptr);
  XSetForeground(display_, gc, WhitePixel(display_, DefaultScreen(display_)));
  XFillRectangle(display_, window_, gc, 0, 0, static_cast<unsigned>(area_.width), static_cast<unsigned>(area_.height));
  XFontStruct* font = XLoadQueryFont(display_, "-adobe-helvetica-medium-r-normal--34-*-*-*-p-*-iso8859-1");
  if (!font) font = XLoadQueryFont(display_, "fixed");
  XSetForeground(display_, gc, BlackPixel(display_, DefaultScreen(display_)));
  int line_height = 40;
  if (font) {
    XSetFont(display_, gc, font->fid);
    line_height = font->ascent + font->descent + 8;
  }
  // Text is placed by its baseline, so the first line starts a full line height down. Without a
  // font, baselines fall at 60, 100, 140 and so on.
  int y = line_height + 20;
  for (const auto& line : lines_) {
    XDrawString(display_, window_, gc, 40, y, line.c_str(), static_cast<int>(line.size()));
    y += line_height;
  }
  if (font) XFreeFont(display_, font);
  XFreeGC(display_, gc);
  XFlush(display_);
  drawings_.fetch_add(1);
}

// Each turn checks for a stop, then either waits briefly for events or handles one. Drawing and
// polling happen without the mutex, so callers can read the counters meanwhile.
void ProgramWindow::serve() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    if (XPending(display_) == 0) {
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      (void)::poll(&connection, 1, 10);
      if (XPending(display_) == 0) {
        std::lock_guard lock(mutex_);
        ++idle_passes_;
        changed_.notify_all();
      }
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    // The server sends one exposure as a run of rectangles counting down to 0. A run with counts
    // 2, 1, 0 is taken as one exposure, at its last event.
    if (event.type != Expose || event.xexpose.count != 0) continue;
    int exposure = 0;
    {
      std::unique_lock lock(mutex_);
      exposure = ++exposures_;
      if (exposure > 1) {
        if (!delay_) {
          answered_ = exposure;  // never drawn: nothing more will come of it
          continue;
        }
        // Waiting releases the mutex, so others can stop the window or check its counters.
        // Exposures arriving during the delay stay queued and each gets a delay and drawing of its
        // own.
        if (changed_.wait_for(lock, *delay_, [this] { return stop_; })) return;
      }
    }
    draw();
    std::lock_guard lock(mutex_);
    answered_ = exposure;
    changed_.notify_all();
  }
}

bool ProgramWindow::wait_until_drawn(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The pass under way at the call may have polled before the latest exposures came, so one more
  // is required. If 7 passes are counted now, the wait needs at least 9.
  const int idle = idle_passes_;
  // Two idle passes of the program's loop: the exposures the server sent before the call have arrived.
  return changed_.wait_for(lock, limit, [&] { return idle_passes_ >= idle + 2 && answered_ == exposures_; });
}

namespace {

gboolean paint_red(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

// The promise lives on this constructor's stack and the thread holds a reference to it, so the
// constructor must block on the future before it returns. The thread sets loop_ before fulfilling
// the promise, which makes the pointer visible here.
OurWindow::OurWindow(Area area) {
  std::promise<bool> started;
  auto shown = started.get_future();
  thread_ = std::thread([this, area, &started] {
    if (!gtk_init_check(nullptr, nullptr)) {
      started.set_value(false);
      return;
    }
    auto* loop = g_main_loop_new(nullptr, FALSE);
    loop_ = loop;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "tolvek-bench-ours");
    gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
    gtk_window_move(GTK_WINDOW(window), area.x, area.y);
    GtkWidget* drawing = gtk_drawing_area_new();
    g_signal_connect(drawing, "draw", G_CALLBACK(paint_red), nullptr);
    gtk_container_add(GTK_CONTAINER(window), drawing);
    gtk_widget_show_all(window);
    // Idle callbacks run only inside the main loop, so the promise is fulfilled once the loop is
    // really running.
    g_idle_add(
        [](gpointer p) {
          static_cast<std::promise<bool>*>(p)->set_value(true);
          return G_SOURCE_REMOVE;
        },
        &started);
    g_main_loop_run(loop);
    gtk_widget_destroy(window);
    // Handles what is still pending after the window is destroyed, as the loop no longer runs.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(loop);
  });
  shown_ = shown.get();
  // Red on the screen: the window manager has placed it and the toolkit has drawn it.
  if (shown_) shown_ = wait_for_colour(area, 0xff0000, std::size_t(area.width) * area.height / 2, std::chrono::seconds(20));
}

OurWindow::~OurWindow() {
  // loop_ is null if GTK failed to start. Otherwise the quit is queued with g_idle_add, which may
  // be called from another thread, and runs on the loop's own thread.
  if (loop_) {
    g_idle_add(
        [](gpointer l) {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  if (thread_.joinable()) thread_.join();
}

namespace {
// Pixels come row by row, so (x, y) is at y * width + x. The area must lie within the screen, or
// XGetImage raises an X error; a null image gives an empty result.
std::vector<std::uint32_t> read_screen(Display* display, Area area) {
  std::vector<std::uint32_t> pixels;
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.reserve(std::size_t(area.width) * area.height);
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
  XDestroyImage(image);
  return pixels;
}
}  // namespace

std::vector<std::uint32_t> read_screen(Area area) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {};
  auto pixels = read_screen(d, area);
  XCloseDisplay(d);
  return pixels;
}

// Polls about every 20 ms over one connection. A failed read gives no pixels and is simply tried
// again, and a limit of zero returns false without looking.
bool wait_for_colour(Area area, std::uint32_t colour, std::size_t count, std::chrono::milliseconds limit) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool found = false;
  while (!found && std::chrono::steady_clock::now() < deadline) {
    const auto pixels = read_screen(d, area);
    found = static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), colour)) >= count;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace tolvek::bench
