#pragma once
// The system's announcements that it goes to sleep and wakes again (logind's PrepareForSleep on the
// system bus), delivered on a thread of the watch's own.

#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"

namespace tolvek::os::audio {

class SleepWatch {
 public:
  // `on_change(true)` before the system sleeps, `on_change(false)` after it has woken; called on the
  // watch's thread. Fails (with the reason) when there is no system bus to listen on, as in most
  // containers: the system's sleep then goes unnoticed.
  static Result<std::unique_ptr<SleepWatch>> start(std::function<void(bool going_to_sleep)> on_change);
  ~SleepWatch();
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  struct State;

 private:
  explicit SleepWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tolvek::os::audio
