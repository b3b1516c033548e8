#pragma once
// A Listen session clock for tests: time moves only when the test moves it (by a step, to the
// earliest pending sleep whenever the tasks are blocked, or, with auto_advance_pauses, by each
// back-off pause as it is taken), and every sleep is logged and can be waited for, so that minutes
// of heartbeats, back-off and question detection run in an instant and in order.

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <vector>

#include "runtime/wait_list.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice::test {

class FakeListenClock final : public ListenClock {
 public:
  explicit FakeListenClock(std::uint64_t start_ns = 1'000'000'000'000) : now_(start_ns) {}

  std::uint64_t now_ns() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds duration, SleepKind kind) override {
    std::uint64_t deadline = 0;
    bool jump = false;
    std::list<Sleeper>::iterator entry;
    {
      std::lock_guard lock(mutex_);
      deadline = now_ + static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
      log_.push_back({kind, duration});
      jump = auto_advance_pauses_ && kind == SleepKind::pause;
      if (jump) {
        if (deadline > now_) now_ = deadline;
        ++generation_;
        waiters_.wake_all();
      } else {
        entry = sleepers_.insert(sleepers_.end(), Sleeper{kind, duration, deadline});
      }
      changed_.notify_all();
    }
    if (jump) {
      auto executor = co_await boost::asio::this_coro::executor;
      co_await boost::asio::post(executor, boost::asio::use_awaitable);
      co_return;
    }
    struct Leave {
      FakeListenClock* clock;
      std::list<Sleeper>::iterator entry;
      ~Leave() {
        std::lock_guard lock(clock->mutex_);
        clock->sleepers_.erase(entry);
        clock->changed_.notify_all();
      }
    } leave{this, entry};
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard lock(mutex_);
        if (now_ >= deadline) co_return;
        seen = generation_;
      }
      co_await runtime::detail::async_wait(
          mutex_, waiters_, 1, [&] { return generation_ != seen; }, [] {}, boost::asio::use_awaitable);
    }
  }

  void advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    now_ += static_cast<std::uint64_t>(by.count());
    ++generation_;
    waiters_.wake_all();
  }
  void set_auto_advance_pauses(bool on) {
    std::lock_guard lock(mutex_);
    auto_advance_pauses_ = on;
  }
  // Waits (on the real clock, up to 30 s) until a sleep of this kind and length is pending.
  bool wait_for_sleep(SleepKind kind, std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Sleeper& s : sleepers_)
        if (s.kind == kind && s.duration == duration) return true;
      return false;
    });
  }
  // Waits until a sleep of this kind is pending; answers its length (zero after 30 s of nothing).
  std::chrono::nanoseconds next_sleep(SleepKind kind) {
    std::unique_lock lock(mutex_);
    std::chrono::nanoseconds found{0};
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const Sleeper& s : sleepers_)
        if (s.kind == kind) {
          found = s.duration;
          return true;
        }
      return false;
    });
    return found;
  }
  // Runs the scenario until `done` holds: whenever the tasks are blocked (`blocked` says so, or a
  // back-off pause is pending) and a sleep is pending, time jumps to the earliest deadline. False
  // after 30 s of real time (a hang).
  bool run_until(const std::function<bool()>& done, const std::function<bool()>& blocked) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      if (done()) return true;
      const bool tasks_blocked = blocked();
      std::unique_lock lock(mutex_);
      // A quiet moment: the tasks have reached their waits (or are about to; any new sleep restarts it).
      const std::size_t before = log_.size();
      changed_.wait_for(lock, std::chrono::milliseconds(5));
      if (log_.size() != before || sleepers_.empty()) continue;
      bool pause_pending = false;
      std::uint64_t earliest = sleepers_.front().deadline;
      for (const Sleeper& s : sleepers_) {
        earliest = std::min(earliest, s.deadline);
        pause_pending = pause_pending || s.kind == SleepKind::pause;
      }
      if (!tasks_blocked && !pause_pending) continue;
      if (earliest > now_) now_ = earliest;
      ++generation_;
      waiters_.wake_all();
    }
    return done();
  }
  std::vector<std::chrono::nanoseconds> slept(SleepKind kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::chrono::nanoseconds> out;
    for (const auto& [k, d] : log_)
      if (k == kind) out.push_back(d);
    return out;
  }

 private:
  struct Sleeper {
    SleepKind kind;
    std::chrono::nanoseconds duration;
    std::uint64_t deadline;
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t now_;
  std::uint64_t generation_ = 0;
  bool auto_advance_pauses_ = false;
  runtime::detail::WaitList waiters_;
  std::list<Sleeper> sleepers_;
  std::vector<std::pair<SleepKind, std::chrono::nanoseconds>> log_;
};

}  // namespace tolvek::voice::test
