/*
 * Drains a capture link on one thread and lets a test block for a bounded time until the packets,
 * the error or the status are as it expects. The packet thread appends under mutex_ and signals
 * changed_, and every wait checks its condition again on each signal. A new error or status does
 * not signal changed_ itself, so a second thread does so about every 20 ms. The helpers at the end
 * turn collected packets into samples or find where sound begins.
 */
#include "capture_collector.hpp"

namespace tolvek::voice::test {

CaptureCollector::CaptureCollector(CaptureSource source) : source_(std::move(source)) {
  activate_capture_link(*source_.state, 0);
  packet_thread_ = std::thread([this] {
    while (auto packet = source_.packets.blocking_receive()) {
      std::lock_guard lock(mutex_);
      packets_.push_back(std::move(*packet));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  });
  // The error and the status are watched values: looked at on every wake of a waiter.
  watch_thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      // The wait releases mutex_ while it sleeps, so packets can still be appended between ticks.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
      changed_.notify_all();
    }
  });
}

CaptureCollector::~CaptureCollector() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  watch_thread_.join();
  // The receiving thread ends when the sink goes: the capture is stopped before the collector.
  packet_thread_.join();
}

bool CaptureCollector::wait_for(const std::function<bool(const std::vector<CapturedPacket>&)>& done,
                                std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The callback runs with mutex_ held, so it must use the vector it is given: calling packets()
  // from it would lock the same mutex twice.
  return changed_.wait_for(lock, limit, [&] { return done(packets_); });
}

bool CaptureCollector::wait_for_error(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return source_.error.borrow().has_value(); });
}

bool CaptureCollector::wait_for_status(const std::optional<std::string>& wanted, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return source_.status.borrow() == wanted; });
}

std::vector<CapturedPacket> CaptureCollector::packets() {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::optional<std::string> CaptureCollector::error() { return source_.error.borrow(); }
std::optional<std::string> CaptureCollector::status() { return source_.status.borrow(); }

std::vector<std::int16_t> samples_of(const std::vector<CapturedPacket>& packets, std::uint64_t from_stream) {
  std::vector<std::int16_t> out;
  for (const auto& p : packets) {
    if (p.stream_id < from_stream) continue;
    // Samples are little-endian, so the bytes 00 80 give -32768. An odd byte at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < p.pcm.size(); i += 2) {
      out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(p.pcm[i] | (p.pcm[i + 1] << 8))));
    }
  }
  return out;
}

std::optional<std::size_t> first_sound(const std::vector<CapturedPacket>& packets, std::size_t from) {
  for (std::size_t k = from; k < packets.size(); ++k) {
    for (std::size_t i = 0; i + 1 < packets[k].pcm.size(); i += 2) {
      if (packets[k].pcm[i] != 0 || packets[k].pcm[i + 1] != 0) return k;
    }
  }
  return std::nullopt;
}

}  // namespace tolvek::voice::test
