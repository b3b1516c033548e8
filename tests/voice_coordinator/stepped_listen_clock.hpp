#pragma once
// A Listen clock for the coordinator's tests: time stands still until the test steps it to the
// earliest pending sleep, so a scenario of many seconds runs in an instant and every sleep ends in
// deadline order. Every sleep is logged with its kind and length.

#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include "runtime/wait_list.hpp"
#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice::test {

class SteppedListenClock final : public ListenClock {
 public:
  explicit SteppedListenClock(std::uint64_t start_ns = 5'000'000'000'000) : now_(start_ns) {}

  std::uint64_t now_ns() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds duration, SleepKind kind) override {
    std::list<std::pair<std::uint64_t, SleepKind>>::iterator entry;
    std::uint64_t deadline = 0;
    {
      std::lock_guard lock(mutex_);
      deadline = now_ + static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
      log_.push_back({kind, duration});
      entry = deadlines_.insert(deadlines_.end(), {deadline, kind});
      changed_.notify_all();
    }
    struct Leave {
      SteppedListenClock* clock;
      std::list<std::pair<std::uint64_t, SleepKind>>::iterator entry;
      ~Leave() {
        std::lock_guard lock(clock->mutex_);
        clock->deadlines_.erase(entry);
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
      if (log_.size() != before || deadlines_.empty()) continue;
      bool pause_pending = false;
      std::uint64_t earliest = deadlines_.front().first;
      for (const auto& [d, kind] : deadlines_) {
        earliest = std::min(earliest, d);
        pause_pending = pause_pending || kind == SleepKind::pause;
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
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t now_;
  std::uint64_t generation_ = 0;
  runtime::detail::WaitList waiters_;
  std::list<std::pair<std::uint64_t, SleepKind>> deadlines_;
  std::vector<std::pair<SleepKind, std::chrono::nanoseconds>> log_;
};

}  // namespace tolvek::voice::test
