#include "voice/pipeline/capture_link.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "voice/pipeline/listen_clock.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Non-negative floats order like their bits.
void raise_level(std::atomic<std::uint32_t>& level, float candidate) {
  const auto bits = std::bit_cast<std::uint32_t>(candidate);
  auto current = level.load(std::memory_order_relaxed);
  // Sequentially consistent: the level meter's sleep relies on it (see enqueue_captured_packet).
  while (bits > current && !level.compare_exchange_weak(current, bits, std::memory_order_seq_cst)) {
  }
}

std::int16_t sample_at(const base::Bytes& pcm, std::size_t i) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
}

}  // namespace

void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t to) {
  std::uint64_t seen = value.load();
  while (seen < to && !value.compare_exchange_weak(seen, to)) {
  }
}

std::pair<CaptureSink, CaptureSource> create_capture_link(const base::MonotonicClock& clock) {
  auto [packet_tx, packet_rx] = runtime::make_bounded_channel<CapturedPacket>(kCaptureQueuePackets);
  auto [error_tx, error_rx] = runtime::make_watch<WatchedText>(std::nullopt);
  auto [status_tx, status_rx] = runtime::make_watch<WatchedText>(std::nullopt);
  auto state = std::make_shared<CaptureLinkState>();
  state->clock = &clock;
  return {CaptureSink{std::move(packet_tx), std::move(error_tx), state, std::move(status_tx),
                      std::make_shared<AcceptWindow>()},
          CaptureSource{std::move(packet_rx), std::move(error_rx), state, std::move(status_rx)}};
}

void enqueue_captured_packet(CaptureSink& sink, CapturedPacket packet) {
  auto& state = *sink.state;
  if (!state.accepting.load(std::memory_order_acquire) || packet.source != AudioSource::system) return;

  std::size_t n = packet.pcm.size() / 2;
  if (n >= 1) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double s = sample_at(packet.pcm, i) / 32768.0;
      sum += s * s;
    }
    const float level = std::min(static_cast<float>(std::sqrt(sum / static_cast<double>(n))), 1.0f);
    raise_level(state.level, level);
    // Sequentially consistent with the meter's raising of meter_asleep and its last look at the
    // level (and raise_level's write): either it sees this level or this packet sees it asleep.
    if (level > 0.0f && state.meter_asleep.load(std::memory_order_seq_cst) &&
        state.meter_asleep.exchange(false, std::memory_order_acq_rel))
      state.sound_began.notify_one();
  }

  // Packets queued earlier without a wake-up must not wait behind one that is cut away.
  auto wake_for_queued = [&sink] {
    if (sink.unwoken_ns == 0) return;
    sink.unwoken_ns = 0;
    sink.packets.wake_receiver();
  };
  const std::uint64_t origin = state.origin.load(std::memory_order_acquire);
  const std::uint64_t begin = std::max(sink.window->begin.load(std::memory_order_acquire), origin);
  const std::uint64_t end = sink.window->end.load(std::memory_order_acquire);
  std::uint64_t t = packet.timestamp_ns;
  if (end <= begin || end <= t) {
    wake_for_queued();
    return;
  }
  const std::uint64_t rate = packet.sample_rate;

  if (end != kNoEnd && rate != 0) {
    const unsigned __int128 keep = static_cast<unsigned __int128>(end - t) * rate / kNanosPerSecond;
    if (keep < (static_cast<unsigned __int128>(1) << 63) && 2 * keep <= packet.pcm.size()) {
      packet.pcm.resize(static_cast<std::size_t>(keep) * 2);
      n = packet.pcm.size() / 2;
    }
  }
  if (begin > t && rate != 0) {
    const unsigned __int128 product = static_cast<unsigned __int128>(begin - t) * rate;
    const unsigned __int128 wanted = (product + kNanosPerSecond - 1) / kNanosPerSecond;
    const std::size_t k = static_cast<std::size_t>(std::min<unsigned __int128>(n, wanted));
    packet.pcm.erase(packet.pcm.begin(), packet.pcm.begin() + static_cast<std::ptrdiff_t>(2 * k));
    t += static_cast<std::uint64_t>(static_cast<unsigned __int128>(k) * kNanosPerSecond / rate);
    n -= k;
    if (n == 0) {
      wake_for_queued();
      return;
    }
  } else if (packet.pcm.empty()) {
    wake_for_queued();
    return;
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (sample_at(packet.pcm, i) != 0) {
      raise_to(state.last_sound, state.clock->now_ns());
      if (!state.heard.load(std::memory_order_acquire) && !state.heard.exchange(true, std::memory_order_acq_rel))
        state.first_heard.notify_one();
      break;
    }
  }
  packet.timestamp_ns = t > origin ? t - origin : 0;

  const std::uint64_t duration =
      rate != 0 ? static_cast<std::uint64_t>(static_cast<unsigned __int128>(n) * kNanosPerSecond / rate) : 0;
  const bool wake = sink.wake_after_ns == 0 || duration == 0 || sink.unwoken_ns + duration >= sink.wake_after_ns;
  const auto sent = wake ? sink.packets.try_send(std::move(packet)) : sink.packets.try_send_unwoken(std::move(packet));
  switch (sent) {
    case runtime::TrySend::sent: sink.unwoken_ns = wake ? 0 : sink.unwoken_ns + duration; return;
    case runtime::TrySend::closed: return;
    case runtime::TrySend::full: publish_capture_error(sink, std::string(kCaptureOverloaded)); return;
  }
}

void publish_capture_error(CaptureSink& sink, std::string text) {
  sink.state->accepting.store(false, std::memory_order_release);
  {
    std::lock_guard lock(sink.state->error_mutex);
    if (sink.error.borrow()) return;
    sink.error.send(std::move(text));
  }
  sink.packets.wake_receiver();
}

void publish_capture_status(CaptureSink& sink, WatchedText status) {
  // A status comes when the recording stops or starts again: what was queued before goes now.
  if (sink.unwoken_ns != 0) {
    sink.unwoken_ns = 0;
    sink.packets.wake_receiver();
  }
  sink.status.send(std::move(status));
}

boost::asio::awaitable<CaptureNext> next_captured_packet(CaptureSource& source) {
  // One wait on the queue that an error also ends (publish_capture_error wakes it): no second wait
  // to race and cancel for every packet. What is queued already comes without a wait, so a busy
  // pipeline takes a whole batch for one wake-up.
  for (;;) {
    if (auto held = source.error.borrow()) co_return CaptureError{std::move(*held)};
    if (source.error.has_changed()) {
      // Read again: the error may have been published just after the look above.
      auto published = source.error.borrow_and_update();
      co_return CaptureError{published ? std::move(*published) : std::string(kCaptureFailedSilently)};
    }
    if (auto queued = source.packets.try_receive()) co_return std::move(*queued);
    // Once every sender is gone nothing more can be queued: the end comes after the last packet.
    if (source.packets.ended()) co_return CaptureEnded{};
    auto& error = source.error;
    co_await source.packets.wait_readable([&error] { return error.has_changed(); });
  }
}

void activate_capture_link(CaptureLinkState& state, std::uint64_t origin) {
  state.origin.store(origin, std::memory_order_release);
  state.last_sound.store(origin, std::memory_order_release);
  state.accepting.store(true, std::memory_order_release);
}

float take_capture_level(CaptureLinkState& state) {
  return std::bit_cast<float>(state.level.exchange(0, std::memory_order_acq_rel));
}

}  // namespace tolvek::voice
