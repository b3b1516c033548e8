#pragma once
// The pipeline's side of a capture link for tests: a thread that takes every packet as it comes, and
// bounded waits for what the test expects to have arrived.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "voice/pipeline/capture_link.hpp"

namespace tolvek::voice::test {

class CaptureCollector {
 public:
  // Activates the link with origin 0, so that packets keep their capture-clock timestamps. The
  // capture holding the sink must go before the collector.
  explicit CaptureCollector(CaptureSource source);
  ~CaptureCollector();

  // True when `done` held on the packets (and the status and error seen) before `limit`.
  bool wait_for(const std::function<bool(const std::vector<CapturedPacket>&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_for_error(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool wait_for_status(const std::optional<std::string>& wanted, std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::vector<CapturedPacket> packets();
  std::optional<std::string> error();
  std::optional<std::string> status();

 private:
  CaptureSource source_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CapturedPacket> packets_;
  bool stop_ = false;
  std::thread packet_thread_;
  std::thread watch_thread_;
};

// The samples of the packets from the first one of `stream_id` on (all of them with 0).
std::vector<std::int16_t> samples_of(const std::vector<CapturedPacket>& packets, std::uint64_t from_stream = 0);
// The first packet whose samples are not all zero, from `from` on.
std::optional<std::size_t> first_sound(const std::vector<CapturedPacket>& packets, std::size_t from = 0);

}  // namespace tolvek::voice::test
