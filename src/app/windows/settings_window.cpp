#include "app/windows/settings_window.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "app/modes/stealth.hpp"
#include "app/windows/window_presentation.hpp"
#include "desktop/app.hpp"
#include "desktop/executors.hpp"
#include "runtime/timer.hpp"

namespace tolvek::app {
namespace {

// The Settings window made ahead, per application object, until a request takes it or it is
// destroyed. `generation` tells this holding apart from any later one (of this or another object at
// the same address), so that a late timer or destroy handler leaves a newer one alone.
struct HeldSettings {
  std::weak_ptr<desktop::Window> window;
  std::uint64_t generation = 0;
  std::uint64_t renewal = 0;  // the limit's timer that is still due
  bool page_ready = false;    // its page presented while it waited
  // A request took it before its page was ready: its present shows it, and tells it again of the
  // account tab when that was asked (the page may have subscribed only after the request).
  bool taken = false;
  bool account = false;
};

std::mutex held_lock;
std::atomic<std::uint64_t> next_generation{1};

std::map<const desktop::App*, HeldSettings>& held_settings() {
  static auto* map = new std::map<const desktop::App*, HeldSettings>;
  return *map;
}

// The held entry of `window`, when it is the one held for the application object. Under held_lock.
HeldSettings* held_entry(const desktop::App& app, const desktop::Window& window) {
  auto it = held_settings().find(&app);
  if (it == held_settings().end()) return nullptr;
  auto held = it->second.window.lock();
  return held.get() == &window ? &it->second : nullptr;
}

// The held window, when it is still the holding armed for: not taken, not renewed since. Under
// held_lock.
HeldSettings* still_unused(const desktop::App& app, std::uint64_t generation, std::uint64_t renewal) {
  auto it = held_settings().find(&app);
  if (it == held_settings().end() || it->second.generation != generation || it->second.renewal != renewal ||
      it->second.taken)
    return nullptr;
  return &it->second;
}

// Destroys the held window once the limit has passed since the renewal it was armed for. The drop
// holds the window lock until the window is unregistered: a request that comes meanwhile waits and
// then makes a new window, instead of showing the one on its way out.
void arm_unused_limit(desktop::App& app, std::uint64_t generation, std::uint64_t renewal,
                      std::chrono::milliseconds limit) {
  runtime::run_after(app.workers().executor(), limit, [app = &app, generation, renewal] {
    {
      // A holding already taken or gone (its window destroyed, perhaps with the application object)
      // leaves nothing to do.
      std::lock_guard lock(held_lock);
      if (!still_unused(*app, generation, renewal)) return;
    }
    app->blocking().spawn([app, generation, renewal] {
      std::lock_guard windows(auxiliary_window_lock());
      std::shared_ptr<desktop::Window> unused;
      {
        std::lock_guard lock(held_lock);
        if (!still_unused(*app, generation, renewal)) return;
        unused = held_settings()[app].window.lock();
        held_settings().erase(app);
      }
      if (unused) desktop::run_on_main_blocking([&unused] { unused->destroy(); });
    });
  });
}

}  // namespace

std::mutex& auxiliary_window_lock() {
  static std::mutex lock;
  return lock;
}

Status present_settings_window(desktop::App& app, const std::shared_ptr<desktop::Window>& window) {
  bool account = false;
  {
    std::lock_guard lock(held_lock);
    if (HeldSettings* held = held_entry(app, *window)) {
      if (!held->taken) {
        held->page_ready = true;
        return {};
      }
      account = held->account;
      held_settings().erase(&app);
    }
  }
  if (account) app.emit("settings-account-requested", nullptr);
  cloak_with_reveal_fallback(app, window);
  return show_and_focus_window(*window);
}

Status show_settings_window(desktop::Window& window) { return show_and_focus_window(window); }

void hold_prepared_settings(desktop::App& app, const std::shared_ptr<desktop::Window>& window,
                            std::chrono::milliseconds unused_limit) {
  const std::uint64_t generation = next_generation.fetch_add(1);
  {
    std::lock_guard lock(held_lock);
    held_settings()[&app] = HeldSettings{window, generation, 0, false};
  }
  window->on_destroyed([app = &app, generation] {
    std::lock_guard lock(held_lock);
    if (auto it = held_settings().find(app); it != held_settings().end() && it->second.generation == generation)
      held_settings().erase(it);
  });
  arm_unused_limit(app, generation, 0, unused_limit);
}

bool renew_prepared_settings(desktop::App& app, const desktop::Window& window, std::chrono::milliseconds unused_limit) {
  std::uint64_t generation = 0, renewal = 0;
  {
    std::lock_guard lock(held_lock);
    HeldSettings* held = held_entry(app, window);
    if (!held || held->taken) return false;
    generation = held->generation;
    renewal = ++held->renewal;
  }
  arm_unused_limit(app, generation, renewal, unused_limit);
  return true;
}

bool take_prepared_settings(desktop::App& app, const std::shared_ptr<desktop::Window>& window, bool account) {
  bool page_ready = false;
  {
    std::lock_guard lock(held_lock);
    HeldSettings* held = held_entry(app, *window);
    if (!held || held->taken) return false;
    page_ready = held->page_ready;
    if (page_ready) {
      held_settings().erase(&app);
    } else {
      held->taken = true;
      held->account = account;
    }
  }
  if (account) app.emit("settings-account-requested", nullptr);
  if (page_ready) {
    cloak_with_reveal_fallback(app, window);
    (void)show_and_focus_window(*window);
  }
  return true;
}

bool settings_held_for_request(desktop::App& app, const desktop::Window& window) {
  std::lock_guard lock(held_lock);
  const HeldSettings* held = held_entry(app, window);
  return held && !held->taken;
}

}  // namespace tolvek::app
