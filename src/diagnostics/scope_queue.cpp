/*
 * Passes messages from any thread to one sending thread. push() numbers and queues a message under
 * the mutex; run() takes the front entry and sends it with the mutex released. The mutex guards
 * the queue, its counters and the two end flags. A failed send while not stopping sets gone_ and
 * ends the thread for good. Destruction sets stopping_ and wakes the thread from either wait, the
 * condition variable or the poll.
 */
#include "diagnostics/scope_queue.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "diagnostics/log.hpp"

namespace tolvek::diagnostics {
namespace {

// The messages that carry a whole state: a newer one makes a queued older one of its kind pointless.
bool is_state(ScopeMessage kind) { return kind != ScopeMessage::breadcrumb; }

}  // namespace

ScopeQueue::ScopeQueue(int fd, ScopeQueueLimits limits) : fd_(fd), limits_(limits) {
  // Made before the thread starts, because send_whole() reads wake_ without the mutex.
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without its thread nothing can be sent: as if the reporter had gone.
    std::lock_guard lock(mutex_);
    gone_ = true;
  }
}

ScopeQueue::~ScopeQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Nothing reads the eventfd, so it stays readable: a poll that begins after this write also
  // returns at once. It is closed only after the join, when the thread can no longer poll it.
  if (wake_ >= 0) (void)eventfd_write(wake_, 1);
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) close(wake_);
}

// The wire form is one byte of kind, the number with its lowest byte first, then the text. Number
// 258 puts 2 in wire[1] and 1 in wire[2]. A text too long takes no number and is not counted as
// dropped.
void ScopeQueue::push(ScopeMessage kind, std::string_view text) {
  if (text.size() + kScopeHeaderBytes > max_scope_message) return;
  std::string wire(kScopeHeaderBytes, '\0');
  wire[0] = static_cast<char>(kind);
  wire.append(text);
  {
    std::lock_guard lock(mutex_);
    if (gone_ || stopping_) {
      if (kind == ScopeMessage::breadcrumb) ++dropped_;
      return;
    }
    const std::uint64_t number = ++next_number_;
    for (std::size_t i = 0; i < kScopeNumberBytes; ++i) wire[1 + i] = static_cast<char>(number >> (8 * i));
    // The newer state goes to the back instead of taking the old one's place, so numbers keep
    // rising along the queue. At most one of each state kind is queued, so the search stops at the
    // first.
    if (is_state(kind)) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->kind != kind) continue;
        queued_bytes_ -= it->wire.size();
        queue_.erase(it);
        break;
      }
    } else {
      ++queued_breadcrumbs_;
    }
    queued_bytes_ += wire.size();
    queue_.push_back({kind, std::move(wire)});
    make_room();
    last_queued_.store(number, std::memory_order_release);
  }
  changed_.notify_one();
}

// State messages are never removed here, so the byte limit can stay exceeded once no breadcrumb is
// left. queued_breadcrumbs_ must match the queue exactly: a count too high would leave this loop
// with nothing to erase and no end.
void ScopeQueue::make_room() {
  while (queued_breadcrumbs_ > limits_.breadcrumbs || (queued_bytes_ > limits_.bytes && queued_breadcrumbs_ > 0)) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->kind != ScopeMessage::breadcrumb) continue;
      queued_bytes_ -= it->wire.size();
      --queued_breadcrumbs_;
      ++dropped_;
      queue_.erase(it);
      break;
    }
  }
}

std::size_t ScopeQueue::dropped_breadcrumbs() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool ScopeQueue::reporter_gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

bool ScopeQueue::send_whole(const std::string& wire) {
  for (;;) {
    // Never blocks here, so that the waiting is done in poll(), which wake_ can end. MSG_NOSIGNAL
    // turns a closed peer into an error instead of SIGPIPE.
    const ssize_t sent = send(fd_, wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(wire.size())) return true;
    if (sent >= 0) return false;  // a packet socket sends whole messages or none
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) return false;
    // No room: the reporter reads slowly or stands still. Wait for room, or to be stopped.
    pollfd waits[2] = {{fd_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (poll(waits, wake_ >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) return false;
    if (waits[1].revents & POLLIN) return false;
    if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
}

void ScopeQueue::run() {
  pthread_setname_np(pthread_self(), "tolvek-scope");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Entry next = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= next.wire.size();
    if (next.kind == ScopeMessage::breadcrumb) --queued_breadcrumbs_;
    lock.unlock();
    const bool sent = send_whole(next.wire);
    lock.lock();
    if (sent) continue;
    // A send cut short by the destructor does not mean that the reporter has gone.
    if (stopping_) return;
    gone_ = true;
    // The failed message has already left the queue and its count, so it is added back: 2 dropped
    // before, 3 still queued and a failed breadcrumb make 6.
    dropped_ += queued_breadcrumbs_ + (next.kind == ScopeMessage::breadcrumb ? 1 : 0);
    const std::size_t dropped = dropped_;
    queue_.clear();
    queued_breadcrumbs_ = 0;
    queued_bytes_ = 0;
    lock.unlock();
    log_note("The crash reporter is gone: {} breadcrumbs were not passed on, and later ones will not be", dropped);
    return;
  }
}

}  // namespace tolvek::diagnostics
