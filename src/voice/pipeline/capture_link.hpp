#pragma once
// The hand-off between the audio capture thread, which produces a packet every 10 to 50 ms and must
// never wait, and the speech pipeline task, which takes packets when it can: a queue of at most 1000
// packets with the capture's first error, its status, the loudness for the level meter, the instant
// sound was last heard and the window of capture time whose audio is wanted.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

namespace tolvek::voice {

inline constexpr std::size_t kCaptureQueuePackets = 1000;
inline constexpr std::string_view kCaptureOverloaded =
    "Audio capture cannot keep up on this computer; Listen has stopped to avoid an incomplete transcript";
inline constexpr std::string_view kCaptureFailedSilently = "Audio capture failed without an error description";

enum class AudioSource : std::uint8_t { system, microphone };

struct CapturedPacket {
  base::Bytes pcm;                 // 16-bit little-endian mono samples
  std::uint64_t timestamp_ns = 0;  // first sample: capture clock, then relative to the origin once queued
  std::uint64_t stream_id = 0;     // changes whenever the device stream is reopened
  std::uint32_t sample_rate = 0;
  AudioSource source = AudioSource::system;
};

// Capture-clock instants: audio before begin or from end on is cut.
struct AcceptWindow {
  std::atomic<std::uint64_t> begin{0};
  std::atomic<std::uint64_t> end{std::numeric_limits<std::uint64_t>::max()};
};

using WatchedText = std::optional<std::string>;

// What both halves share.
struct CaptureLinkState {
  std::atomic<bool> accepting{false};
  std::atomic<std::uint64_t> origin{0};
  std::atomic<std::uint64_t> last_sound{0};
  std::atomic<std::uint32_t> level{0};  // bits of a float in 0..1
  // The level meter sleeps through silence instead of looking 30 times a second: it raises
  // meter_asleep, and the first packet with sound lowers it and wakes the meter.
  std::atomic<bool> meter_asleep{false};
  runtime::Notify sound_began;
  // Whether an audible sample has been taken since the link became active; the first one also
  // notifies first_heard (for the warning that no system audio has come yet).
  std::atomic<bool> heard{false};
  runtime::Notify first_heard;
  std::mutex error_mutex;               // the first error wins
  const base::MonotonicClock* clock = &base::system_monotonic_clock();
};

// How much audio the system capture queues before it wakes the pipeline: a sound server that hands
// out smaller packets than asked for (10 ms, say) would otherwise wake the pipeline task and the
// segmenter for each, which costs more than the packet's own work. Every packet is queued at once;
// the pipeline learns of them at most 20 ms later, well within the speech detector's own step of
// 256 ms. The usual packets of about 50 ms each wake it at once.
inline constexpr std::uint64_t kCaptureWakeAfterNs = 30'000'000;

// The producing half, held by the capture thread (or the demo's feeder).
struct CaptureSink {
  runtime::Sender<CapturedPacket> packets;
  runtime::WatchSender<WatchedText> error;
  std::shared_ptr<CaptureLinkState> state;
  runtime::WatchSender<WatchedText> status;
  std::shared_ptr<AcceptWindow> window;
  // Audio queued may wait this long in the queue before the pipeline is woken for it (0: every
  // packet wakes it); the packets queued since the last wake-up hold `unwoken_ns` of audio. A
  // status, an error, a packet cut away and the sink's end wake it for what is left.
  std::uint64_t wake_after_ns = 0;
  std::uint64_t unwoken_ns = 0;
};

// The consuming half, held by the speech pipeline.
struct CaptureSource {
  runtime::Receiver<CapturedPacket> packets;
  runtime::WatchReceiver<WatchedText> error;
  std::shared_ptr<CaptureLinkState> state;
  runtime::WatchReceiver<WatchedText> status;
};

std::pair<CaptureSink, CaptureSource> create_capture_link(
    const base::MonotonicClock& clock = base::system_monotonic_clock());

// Measures, cuts, rebases and queues the packet, or discards it; never waits. A full queue stops
// the capture with kCaptureOverloaded. The pipeline is woken for it at once, or with a later one
// when the sink batches wake-ups (wake_after_ns).
void enqueue_captured_packet(CaptureSink& sink, CapturedPacket packet);

// Records why capture ended (only the first reason is kept), stops taking packets and wakes the
// pipeline's wait.
void publish_capture_error(CaptureSink& sink, std::string text);

// Replaces the capture's status message; the subscriber is woken every time.
void publish_capture_status(CaptureSink& sink, WatchedText status);

// What the pipeline gets next.
struct CaptureEnded {};
struct CaptureError {
  std::string text;
};
using CaptureNext = std::variant<CapturedPacket, CaptureEnded, CaptureError>;

// The next packet, the end of capture (queue closed and empty) or the capture error, which comes as
// soon as it is published even with packets still queued. A packet already queued comes without a
// wait. The wait can be abandoned without losing a packet.
boost::asio::awaitable<CaptureNext> next_captured_packet(CaptureSource& source);

// Listen becomes active: packets from `origin` on are taken, with timestamps relative to it.
void activate_capture_link(CaptureLinkState& state, std::uint64_t origin);

// The level since the last look, reset to 0 (for the level meter).
float take_capture_level(CaptureLinkState& state);

// Raises `value` to at least `to` (a counter that several threads move only forward).
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t to);

}  // namespace tolvek::voice
