#include "os/capture/own_windows.hpp"

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/glib_ptr.hpp"
#include "os/capture/kept_window_contents.hpp"
#include "os/capture/top_level_stack.hpp"
#include "os/capture/x11_headers.hpp"
#include "os/ocr/platform_error.hpp"

namespace tolvek::os::capture {

namespace detail {
struct HiddenSet {
  std::mutex mutex;
  std::vector<HiddenWindow> windows;
};
}  // namespace detail

namespace {

// What stands for the exclusion from capture that X11 does not have (no foreign error code: it
// names no Linux failure).
constexpr std::string_view kNoDisplayAffinity = "X11 has no display affinity";

using namespace std::chrono_literals;

// A piece of work for the main thread that the capture thread waits for. A job that has not started
// when its waiter gives up can be abandoned: it then never runs.
struct MainJob {
  enum class State { queued, running, done, abandoned };
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::queued;
  std::function<void()> body;
};

gboolean run_main_job(gpointer data) {
  auto job = *static_cast<std::shared_ptr<MainJob>*>(data);
  {
    std::lock_guard lock(job->mutex);
    if (job->state == MainJob::State::abandoned) return G_SOURCE_REMOVE;
    job->state = MainJob::State::running;
  }
  job->body();
  {
    std::lock_guard lock(job->mutex);
    job->state = MainJob::State::done;
  }
  job->changed.notify_all();
  return G_SOURCE_REMOVE;
}

std::shared_ptr<MainJob> post_main_job(std::function<void()> body) {
  auto job = std::make_shared<MainJob>();
  job->body = std::move(body);
  // Always queued on the main context (never run on the calling thread).
  const base::glib::Source source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_HIGH);
  g_source_set_callback(source.get(), run_main_job, new std::shared_ptr<MainJob>(job),
                        [](gpointer data) { delete static_cast<std::shared_ptr<MainJob>*>(data); });
  g_source_attach(source.get(), g_main_context_default());
  return job;
}

// True when the job is done. On time-out a job that has not started is abandoned when asked to; one
// that has started is always waited for, since it is then close to its end.
bool wait_main_job(MainJob& job, std::chrono::milliseconds limit, bool abandon) {
  std::unique_lock lock(job.mutex);
  if (job.changed.wait_for(lock, limit, [&] { return job.state == MainJob::State::done; })) return true;
  if (job.state == MainJob::State::queued) {
    if (abandon) job.state = MainJob::State::abandoned;
    return false;
  }
  job.changed.wait(lock, [&] { return job.state == MainJob::State::done; });
  return true;
}

// The toolkit's windows are only on screen while its main loop runs; nobody owns the default main
// context otherwise.
bool main_loop_running() {
  GMainContext* context = g_main_context_default();
  if (g_main_context_acquire(context)) {
    g_main_context_release(context);
    return false;
  }
  return true;
}

std::string no_answer_text(std::chrono::milliseconds limit) {
  return ocr::platform_error_text(fmt::format("The window thread did not answer within {} ms", limit.count()),
                                  ocr::kErrorTimeout);
}

// The child of the root window that holds the client: the window manager's frame, or the client.
unsigned long frame_of(Display* display, unsigned long client) {
  ::Window current = client;
  for (int depth = 0; depth < 64; ++depth) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root, &parent, &children, &count)) return client;
    if (children) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return client;
}

bool still_exists(GtkWidget* widget) {
  const base::glib::List list(gtk_window_list_toplevels());
  const bool found = g_list_find(list.get(), widget) != nullptr;
  return found && gtk_widget_get_realized(widget) && !gtk_widget_in_destruction(widget);
}

// The window's own outline, when it has one.
bool read_shape(Display* display, unsigned long window, HiddenWindow& entry) {
  int bounding = 0, clip = 0, xb = 0, yb = 0, xc = 0, yc = 0;
  unsigned wb = 0, hb = 0, wc = 0, hc = 0;
  if (!XShapeQueryExtents(display, window, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc)) return false;
  entry.shaped = bounding != 0;
  entry.shape.clear();
  if (!entry.shaped) return true;
  int count = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &entry.shape_ordering);
  for (int i = 0; i < count; ++i) entry.shape.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return true;
}

// True while the window's outline is the empty one we gave it; false when it is gone or reshaped.
bool shape_is_empty(Display* display, unsigned long window) {
  int bounding = 0, clip = 0, xb = 0, yb = 0, xc = 0, yc = 0;
  unsigned wb = 0, hb = 0, wc = 0, hc = 0;
  if (!XShapeQueryExtents(display, window, &bounding, &xb, &yb, &wb, &hb, &clip, &xc, &yc, &wc, &hc) || !bounding)
    return false;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
  if (rects) XFree(rects);
  return count == 0;
}

// On the main thread: hides every visible, mapped toplevel; stops at the first that stays visible.
void hide_on_main_thread(std::vector<HiddenWindow>& hidden, std::optional<std::string>& error) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_display);
  const base::glib::List list(gtk_window_list_toplevels());
  for (GList* item = list.get(); item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) continue;
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !GDK_IS_X11_WINDOW(window) || !gdk_window_is_visible(window)) continue;
    HiddenWindow entry;
    entry.client = GDK_WINDOW_XID(window);
    entry.frame = frame_of(xdisplay, entry.client);
    if (gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
      entry.previous_opacity = gtk_widget_get_opacity(widget);
      if (entry.previous_opacity <= 0.0) continue;  // already invisible
      entry.method = HideMethod::transparent;
      gtk_widget_set_opacity(widget, 0.0);
    } else {
      // The frame is a child of the root: its position is on the screen. Its outline is emptied: the
      // window manager and the toolkit keep their idea of the window (place, size, focus) as it was.
      entry.method = HideMethod::emptied_shape;
      gdk_x11_display_error_trap_push(gdk_display);
      XWindowAttributes frame{};
      const bool known = XGetWindowAttributes(xdisplay, entry.frame, &frame) != 0 &&
                         read_shape(xdisplay, entry.frame, entry);
      if (known) {
        const int border = frame.border_width;
        entry.area = {frame.x, frame.y, frame.x + frame.width + 2 * border, frame.y + frame.height + 2 * border};
        XShapeCombineRectangles(xdisplay, entry.frame, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
      }
      if (gdk_x11_display_error_trap_pop(gdk_display) != 0 || !known) {
        error = ocr::platform_error_text("The window could not be taken off the screen", ocr::kErrorFailed);
        break;
      }
    }
    entry.window = g_object_ref(widget);
    hidden.push_back(entry);
  }
  gdk_display_sync(gdk_display);
}

// On the main thread: puts the windows back; keeps those that failed and still exist.
std::optional<std::string> restore_on_main_thread(std::vector<HiddenWindow>& windows) {
  std::optional<std::string> failure;
  std::vector<HiddenWindow> kept;
  GdkDisplay* gdk_display = gdk_display_get_default();
  for (auto& entry : windows) {
    auto* widget = static_cast<GtkWidget*>(entry.window);
    if (!still_exists(widget)) {
      g_object_unref(widget);
      continue;
    }
    bool back = true;
    if (entry.method == HideMethod::transparent) {
      gtk_widget_set_opacity(widget, entry.previous_opacity);
      back = gtk_widget_get_opacity(widget) > 0.0;
    } else if (gdk_display && GDK_IS_X11_DISPLAY(gdk_display)) {
      Display* xdisplay = gdk_x11_display_get_xdisplay(gdk_display);
      gdk_x11_display_error_trap_push(gdk_display);
      // A frame that is gone, or that someone else has reshaped meanwhile, is left as it is.
      if (shape_is_empty(xdisplay, entry.frame)) {
        if (entry.shaped) {
          std::vector<XRectangle> rects;
          for (const auto& r : entry.shape) rects.push_back({r.x, r.y, r.width, r.height});
          XShapeCombineRectangles(xdisplay, entry.frame, ShapeBounding, 0, 0, rects.data(),
                                  static_cast<int>(rects.size()), ShapeSet, entry.shape_ordering);
        } else {
          XShapeCombineMask(xdisplay, entry.frame, ShapeBounding, 0, 0, 0, ShapeSet);
        }
      }
      back = gdk_x11_display_error_trap_pop(gdk_display) == 0;
    }
    if (back) {
      g_object_unref(widget);
    } else {
      failure = ocr::platform_error_text("The window could not be shown again", ocr::kErrorFailed);
      kept.push_back(entry);
    }
  }
  windows = std::move(kept);
  if (gdk_display) gdk_display_sync(gdk_display);
  return failure;
}

// True while the frame has the empty outline of a capture.
bool still_emptied(XDisplay& display, unsigned long frame) {
  const bool empty = shape_is_empty(display.get(), frame);
  return !display.sync_error().has_value() && empty;
}

template <typename Done>
void poll_until(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

}  // namespace

WindowHideState::WindowHideState() : hidden(std::make_shared<detail::HiddenSet>()) {}
WindowHideState::~WindowHideState() = default;
WindowHideState::WindowHideState(WindowHideState&&) noexcept = default;
WindowHideState& WindowHideState::operator=(WindowHideState&&) noexcept = default;

std::size_t WindowHideState::size() const {
  if (!hidden) return 0;
  std::lock_guard lock(hidden->mutex);
  return hidden->windows.size();
}

void hide_own_windows(WindowHideState& state, const OwnWindowTimings& timings) {
  if (!main_loop_running()) return;
  auto set = state.hidden;
  auto error = std::make_shared<std::optional<std::string>>();
  auto job = post_main_job([set, error] {
    std::lock_guard lock(set->mutex);
    hide_on_main_thread(set->windows, *error);
  });
  if (!wait_main_job(*job, timings.main_thread_answer, true)) {
    state.error = fmt::format("Could not exclude Tolvek from capture: {}; cloaking failed: {}",
                              kNoDisplayAffinity,
                              no_answer_text(timings.main_thread_answer));
    return;
  }
  std::lock_guard lock(set->mutex);
  state.cloaked_count = set->windows.size();
  if (*error) {
    state.error = fmt::format("Could not exclude Tolvek from capture: {}; cloaking failed: {}",
                              kNoDisplayAffinity, **error);
  }
}

std::vector<ScreenRect> wait_until_hidden(XDisplay& display, const WindowHideState& state,
                                          const OwnWindowTimings& timings, RepaintWatch* repaint) {
  std::vector<std::pair<unsigned long, ScreenRect>> emptied;
  bool transparent = false;
  {
    std::lock_guard lock(state.hidden->mutex);
    for (const auto& w : state.hidden->windows) {
      if (w.method == HideMethod::emptied_shape) {
        emptied.emplace_back(w.frame, w.area);
      } else {
        transparent = true;
      }
    }
  }
  const auto frames = emptied_frames(state);
  if (frames.empty() && !transparent) return {};
  poll_until(timings.unmapped, [&] {
    return std::all_of(frames.begin(), frames.end(), [&](unsigned long f) { return still_emptied(display, f); });
  });
  // Where another window lies over ours, taking ours away changes nothing on the screen: nothing is
  // drawn there again, and what shows is that window's.
  const auto areas = parts_not_covered_from_above(display, emptied);
  // A compositor keeps every window's contents and redraws from them in its own time; without one,
  // a window's pixels stay on the screen until what was beneath has been drawn again, which the
  // watch sees.
  std::vector<ScreenRect> undrawn;
  const bool watched = repaint && repaint->active();
  const auto started = std::chrono::steady_clock::now();
  if (watched && !areas.empty()) undrawn = repaint->wait_until_drawn(areas, timings.repainted);
  // Where the server drew from the contents it keeps, they may still hold what covered the windows
  // beneath when the keeping started, until their programs have drawn that again.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  const auto stale =
      wait_until_kept_contents_drawn(areas, std::max(timings.repainted - spent, std::chrono::milliseconds(0)));
  undrawn.insert(undrawn.end(), stale.begin(), stale.end());
  if (transparent) {
    std::this_thread::sleep_for(std::max(timings.settle, std::chrono::milliseconds(100)));
  } else if (!watched) {
    std::this_thread::sleep_for(timings.settle);
  }
  return undrawn;
}

std::vector<unsigned long> emptied_frames(const WindowHideState& state) {
  std::vector<unsigned long> frames;
  std::lock_guard lock(state.hidden->mutex);
  for (const auto& w : state.hidden->windows) {
    if (w.method == HideMethod::emptied_shape) frames.push_back(w.frame);
  }
  return frames;
}

void wait_until_shown(XDisplay& display, const std::vector<unsigned long>& frames, std::chrono::milliseconds limit) {
  if (frames.empty()) return;
  poll_until(limit, [&] {
    return std::none_of(frames.begin(), frames.end(), [&](unsigned long f) { return still_emptied(display, f); });
  });
}

Status restore_window_capture_protection(WindowHideState& state, const OwnWindowTimings& timings) {
  if (state.size() == 0) return {};
  auto set = state.hidden;
  auto failure = std::make_shared<std::optional<std::string>>();
  auto job = post_main_job([set, failure] {
    std::lock_guard lock(set->mutex);
    *failure = restore_on_main_thread(set->windows);
  });
  // Never abandoned: when the main thread is late, the windows come back as soon as it is free.
  if (!wait_main_job(*job, timings.main_thread_answer, false)) {
    return fail("Could not restore window capture protection: " + no_answer_text(timings.main_thread_answer));
  }
  if (*failure) return fail("Could not restore window capture protection: " + **failure);
  return {};
}

}  // namespace tolvek::os::capture
