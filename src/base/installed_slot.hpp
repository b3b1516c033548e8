#pragma once
// A value installed once at start-up (usually a std::function or a table of them) and read later from
// any thread: the installer and the readers share one mutex, and a reader gets a copy, so it calls
// the value without holding the lock and an installation meanwhile does not pull it away.
//
//   base::InstalledSlot<Runner> runner;          // a file-scope object or a function-local static
//   runner.install(std::move(new_runner));      // at start-up (or by a test)
//   if (Runner r = runner.get()) r(...);        // empty until installed

#include <mutex>
#include <utility>

namespace tolvek::base {

template <class T>
class InstalledSlot {
 public:
  // Replaces what was installed before.
  void install(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

  // A copy of what is installed (a value-initialised T before anything is).
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace tolvek::base
