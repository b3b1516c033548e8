#pragma once
// The application's end of the scope channel (crash_channel.hpp). Any thread queues a message and
// goes on at once; one thread of the queue's own sends them in order, waiting as long as the
// reporter needs to read them. The queue is bounded: past the bound the oldest queued breadcrumb
// goes (the reporter keeps only the newest ones anyway), and of the messages that carry a state
// (user, session, upload) only the latest of each kind waits. Once the reporter is gone (its end
// of the channel closed), everything queued and queued later is dropped and counted.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "diagnostics/crash_channel.hpp"
#include "diagnostics/report_hooks.hpp"

namespace tolvek::diagnostics {

struct ScopeQueueLimits {
  std::size_t breadcrumbs = breadcrumb_journal_capacity;
  std::size_t bytes = 8 * 1024 * 1024;
};

class ScopeQueue {
 public:
  // Sends on `fd`, which stays the caller's.
  explicit ScopeQueue(int fd, ScopeQueueLimits limits = {});
  // Stops the sending thread; what is still queued is not sent.
  ~ScopeQueue();
  ScopeQueue(const ScopeQueue&) = delete;
  ScopeQueue& operator=(const ScopeQueue&) = delete;

  // Never waits. A text too long for one message is dropped.
  void push(ScopeMessage kind, std::string_view text);

  // The number of the last message queued: read by the crash handler, so a plain atomic.
  const std::atomic<std::uint64_t>& last_queued() const { return last_queued_; }
  // Breadcrumbs that were never sent: pushed out by the bound, or left when the reporter went.
  std::size_t dropped_breadcrumbs() const;
  bool reporter_gone() const;

 private:
  struct Entry {
    ScopeMessage kind;
    std::string wire;
  };
  void run();
  // Sends one whole message; false when the reporter is gone or the queue is stopping.
  bool send_whole(const std::string& wire);
  void make_room();  // with the mutex held

  const int fd_;
  const ScopeQueueLimits limits_;
  int wake_ = -1;  // an eventfd that ends a wait for room on the channel
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> queue_;
  std::size_t queued_breadcrumbs_ = 0;
  std::size_t queued_bytes_ = 0;
  std::size_t dropped_ = 0;
  std::uint64_t next_number_ = 0;
  std::atomic<std::uint64_t> last_queued_{0};
  bool gone_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolvek::diagnostics
