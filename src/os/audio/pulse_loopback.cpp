#include "os/audio/pulse_loopback.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "os/audio/downmix.hpp"
#include "os/audio/pulse_library.hpp"
#include "os/audio/sample_clock.hpp"
#include "os/audio/sleep_watch.hpp"

namespace tolvek::os::audio {
namespace {

using Clock = std::chrono::steady_clock;

// The client library's functions. Every device opens the library first (PulseLoopback::start), so
// nothing here runs before it is open.
const PulseFunctions& pulse() { return *pulse_functions().value(); }

// A sound server that does not answer within this time counts as absent.
constexpr auto kServerAnswer = std::chrono::seconds(10);
// The fragment size is also the latency the recording asks of the monitor, and the sink mixes that
// far ahead of what it has played. A player that joins an idle sink is mixed in from the start of
// that lead, but the monitor has already handed on the silence it mixed there first: the lead of the
// new sound never reaches the recording. So the fragments stay at 5 ms, which loses at most that
// much of a sound's start, and the capture thread does not wake for each of them: a wake-up (the
// poll, the main loop's round, the drain) costs far more than mixing a fragment down, so between
// drains it rests for 50 ms, woken only by a stop or a device change, and then takes everything
// gathered meanwhile as one packet. What the rest adds to the delay of the audio is small beside the
// speech detector's own step. The server keeps up to 2 s for us: the capture thread may not get
// real-time scheduling here, and on a busy machine a stall of a few hundred ms must not lose audio
// (the buffer only fills while the thread is late; it adds no delay otherwise).
//
// A null sink with no other client renders in blocks of its largest latency (2 s) and hands each
// block to its monitor at once, so a recording that joins in the middle of a block gets its first
// packet only when that block ends, up to 2 s later: the rest of that block's silence never comes.
// Sound played meanwhile is rendered from the block's end on and arrives whole, only late.
constexpr pa_usec_t kFragment = 5'000;
constexpr auto kRest = std::chrono::milliseconds(50);
constexpr pa_usec_t kMaxBuffered = 2'000'000;
// Main-loop rounds run at most in one go to take what has arrived (each takes at least a message).
constexpr int kMostRounds = 256;

std::uint32_t speaker_bit(pa_channel_position_t position) {
  switch (position) {
    case PA_CHANNEL_POSITION_FRONT_LEFT: return kFrontLeft;
    case PA_CHANNEL_POSITION_FRONT_RIGHT: return kFrontRight;
    case PA_CHANNEL_POSITION_MONO:
    case PA_CHANNEL_POSITION_FRONT_CENTER: return kFrontCenter;
    case PA_CHANNEL_POSITION_LFE: return kLowFrequency;
    case PA_CHANNEL_POSITION_REAR_LEFT: return kBackLeft;
    case PA_CHANNEL_POSITION_REAR_RIGHT: return kBackRight;
    case PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER: return kFrontLeftOfCenter;
    case PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER: return kFrontRightOfCenter;
    case PA_CHANNEL_POSITION_REAR_CENTER: return kBackCenter;
    case PA_CHANNEL_POSITION_SIDE_LEFT: return kSideLeft;
    case PA_CHANNEL_POSITION_SIDE_RIGHT: return kSideRight;
    case PA_CHANNEL_POSITION_TOP_CENTER: return kTopCenter;
    case PA_CHANNEL_POSITION_TOP_FRONT_LEFT: return kTopFrontLeft;
    case PA_CHANNEL_POSITION_TOP_FRONT_CENTER: return kTopFrontCenter;
    case PA_CHANNEL_POSITION_TOP_FRONT_RIGHT: return kTopFrontRight;
    case PA_CHANNEL_POSITION_TOP_REAR_LEFT: return kTopBackLeft;
    case PA_CHANNEL_POSITION_TOP_REAR_CENTER: return kTopBackCenter;
    case PA_CHANNEL_POSITION_TOP_REAR_RIGHT: return kTopBackRight;
    default: return kSpeakerNone;
  }
}

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

struct SinkFacts {
  std::string name;
  std::uint32_t index = PA_INVALID_INDEX;
  std::string monitor;
  pa_sample_spec sample_format{};
  pa_channel_map map{};
};

class PulseLoopback final : public LoopbackDevice {
 public:
  PulseLoopback(std::shared_ptr<WakeEvent> stop, PulseLoopbackOptions options)
      : stop_(std::move(stop)), device_changed_(std::make_shared<WakeEvent>()), options_(std::move(options)) {}

  ~PulseLoopback() override {
    sleep_watch_.reset();
    close_stream();
    drop_context();
    if (api_) {
      if (stop_io_) api_->io_free(stop_io_);
      if (device_io_) api_->io_free(device_io_);
    }
    if (loop_) pulse().pa_mainloop_free(loop_);
  }

  Status start() {
    if (auto library = pulse_functions(); !library) {
      return fail(fmt::format("{}: {}", kCouldNotStartCapture, library.error()));
    }
    loop_ = pulse().pa_mainloop_new();
    if (!loop_) return fail(fmt::format("{}: no sound server connection could be made", kCouldNotStartCapture));
    api_ = pulse().pa_mainloop_get_api(loop_);
    stop_io_ = api_->io_new(api_, stop_->fd(), PA_IO_EVENT_INPUT, on_stop_readable, this);
    device_io_ = api_->io_new(api_, device_changed_->fd(), PA_IO_EVENT_INPUT, on_device_readable, this);
    if (options_.watch_sleep) {
      auto changed = device_changed_;
      auto* suspended = &suspended_;
      auto watch = SleepWatch::start([changed, suspended](bool going) {
        if (going) suspended->store(true, std::memory_order_release);
        changed->signal();
      });
      if (watch) sleep_watch_ = std::move(*watch);
      else if (options_.on_no_sleep_watch) options_.on_no_sleep_watch(watch.error());
    }
    return {};
  }

  Result<OpenedLoopback> open() override {
    close_stream();
    TRY(ensure_context());
    auto sink = TRY(default_sink());
    TRY(check_loopback_format(sink.sample_format.rate, sink.sample_format.channels));

    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, sink.sample_format.rate, sink.sample_format.channels};
    pa_channel_map map = sink.map;
    if (map.channels != sample_format.channels) pulse().pa_channel_map_init_auto(&map, sample_format.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pulse().pa_stream_new(context_, "Tolvek system audio", &sample_format, &map);
    if (!stream_) return fail(context_error(kCouldNotStartCapture));
    pulse().pa_stream_set_state_callback(stream_, on_stream_state, this);
    pulse().pa_stream_set_read_callback(stream_, on_stream_readable, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(pulse().pa_usec_to_bytes(kMaxBuffered, &sample_format));
    attr.fragsize = static_cast<std::uint32_t>(pulse().pa_usec_to_bytes(kFragment, &sample_format));
    attr.tlength = attr.prebuf = attr.minreq = std::numeric_limits<std::uint32_t>::max();
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE);
    stream_broken_ = false;
    if (pulse().pa_stream_connect_record(stream_, sink.monitor.c_str(), &attr, flags) < 0) {
      auto error = context_error(kCouldNotStartCapture);
      close_stream();
      return fail(std::move(error));
    }
    const bool settled = run_until([&] {
      const auto s = pulse().pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    if (!settled || pulse().pa_stream_get_state(stream_) != PA_STREAM_READY) {
      auto error = settled ? context_error(kCouldNotStartCapture)
                           : fmt::format("{}: the sound server did not open the recording in time", kCouldNotStartCapture);
      close_stream();
      return fail(std::move(error));
    }

    std::vector<std::uint32_t> positions;
    for (unsigned k = 0; k < map.channels; ++k) positions.push_back(speaker_bit(map.map[k]));
    weights_ = downmix_weights_for_positions(positions);
    channels_ = static_cast<std::uint16_t>(sample_format.channels);
    rate_ = sample_format.rate;
    current_sink_ = sink.name;
    current_index_ = sink.index;
    interrupted_ = false;
    data_ready_ = false;
    rest_until_ = {};
    clock_.reset();
    return OpenedLoopback{sink.name, rate_, channels_};
  }

  void close() override {
    close_stream();
    interrupted_ = true;
  }

  bool is_open() const override { return stream_ != nullptr; }

  Result<LoopbackWake> wait(std::optional<std::chrono::milliseconds> timeout) override {
    const bool limited = timeout.has_value();
    const Clock::time_point deadline = Clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
      if (stop_fired_) return LoopbackWake::stop;
      if (device_fired_) {
        device_fired_ = false;
        return LoopbackWake::device_changed;
      }
      if (stream_ && stream_broken_) return LoopbackWake::data;
      const auto now = Clock::now();
      if (stream_ && now < rest_until_) {
        if (limited && now >= deadline) return LoopbackWake::timeout;
        TRY(rest(limited ? std::min(rest_until_, deadline) : rest_until_));
        continue;
      }
      if (stream_ && data_ready_) return LoopbackWake::data;
      int timeout_us = -1;
      if (limited) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (left.count() <= 0) return LoopbackWake::timeout;
        timeout_us = static_cast<int>(std::min<long long>(left.count(), std::numeric_limits<int>::max()));
      }
      TRY(iterate(timeout_us));
    }
  }

  DrainOutcome drain(const std::function<void(CapturedBuffer)>& deliver) override {
    DrainOutcome outcome;
    if (!stream_) return outcome;
    // What the server sent during the rest is still unread on the connection: take it all, so that
    // the packet holds every fragment that has come.
    if (!dispatch_pending()) {
      outcome.failed = true;
      return outcome;
    }
    data_ready_ = false;
    rest_until_ = Clock::now() + kRest;
    // The stream was ready when opened, and its state changes only while the main loop dispatches,
    // never below; every change to failed or terminated comes through on_stream_state (or
    // on_context_state), so the flag tells it without asking the state.
    if (stream_broken_) {
      outcome.failed = true;
      return outcome;
    }
    const std::size_t frame_bytes = std::size_t{4} * channels_;
    // What is buffered (on the server and here, this drain's fragments included) lies between the
    // first fragment's first sample and now. Asked once per drain: every call into the client
    // library checks for a fork with a system call.
    const std::uint64_t now = base::performance_counter_now();
    std::uint64_t buffered_ns = 0;
    bool buffered_known = false;
    {
      pa_usec_t latency = 0;
      int negative = 0;
      if (pulse().pa_stream_get_latency(stream_, &latency, &negative) == 0 && negative == 0) {
        buffered_ns = latency * 1000;
        buffered_known = true;
      }
    }
    base::Bytes pcm;
    const std::size_t readable = pulse().pa_stream_readable_size(stream_);
    if (readable != static_cast<std::size_t>(-1)) pcm.reserve(readable / frame_bytes * 2);
    std::size_t frames = 0;
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pulse().pa_stream_peek(stream_, &data, &bytes) < 0) {
        outcome.failed = true;
        break;
      }
      if (bytes == 0) break;
      // A part of a frame cannot be mixed; the server hands out whole frames.
      const std::size_t count = bytes / frame_bytes;
      const std::size_t at = pcm.size();
      pcm.resize(at + 2 * count);
      // A hole in the recording is silence (the resize left zeros).
      if (data) downmix_to_pcm16_into(data, count, channels_, weights_, std::span(pcm).subspan(at));
      if (pulse().pa_stream_drop(stream_) < 0) {
        outcome.failed = true;
        break;
      }
      frames += count;
    }
    if (frames == 0) return outcome;
    const std::uint64_t duration = frames * 1'000'000'000ULL / rate_;
    // The packet's first sample lies `buffered_ns` before now (at least its own length).
    const std::uint64_t behind = buffered_known ? std::max(buffered_ns, duration) : duration;
    deliver(CapturedBuffer{std::move(pcm), clock_.stamp(saturating_sub(now, behind), frames, rate_)});
    outcome.delivered = 1;
    return outcome;
  }

  bool suspended() const override { return suspended_.load(std::memory_order_acquire); }

 private:
  template <typename Done>
  bool run_until(Done done) {
    const auto deadline = Clock::now() + kServerAnswer;
    while (!done()) {
      if (stop_fired_ || Clock::now() >= deadline) return false;
      if (!iterate(100'000)) return false;
    }
    return true;
  }

  Status iterate(int timeout_us) {
    if (pulse().pa_mainloop_prepare(loop_, timeout_us) < 0 || pulse().pa_mainloop_poll(loop_) < 0 || pulse().pa_mainloop_dispatch(loop_) < 0) {
      return failed_wait();
    }
    return {};
  }

  static Status failed_wait() { return fail(fmt::format("{}: waiting for the sound server failed", kCouldNotObserveOutput)); }

  // Runs the main loop's rounds that are due now, without waiting, until none is left.
  Status dispatch_pending() {
    for (int round = 0; round < kMostRounds; ++round) {
      if (pulse().pa_mainloop_prepare(loop_, 0) < 0 || pulse().pa_mainloop_poll(loop_) < 0) return failed_wait();
      const int dispatched = pulse().pa_mainloop_dispatch(loop_);
      if (dispatched < 0) return failed_wait();
      if (dispatched == 0) break;
    }
    return {};
  }

  // Sleeps until `until`, woken early only by the stop event or a device change (whose callbacks
  // then run); the sound server's messages wait on the connection meanwhile.
  Status rest(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return {};
    pollfd fds[2] = {{stop_->fd(), POLLIN, 0}, {device_changed_->fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return failed_wait();
    if (ready > 0) return dispatch_pending();
    return {};
  }

  std::string context_error(std::string_view prefix) const {
    return fmt::format("{}: {}", prefix, context_ ? pulse().pa_strerror(pulse().pa_context_errno(context_)) : "no connection");
  }

  // What a failure to reach the sound server is called: a missing output, unless the caller asked for
  // the server's absence to be named.
  Status no_server() const {
    return fail(std::string(options_.name_absent_server ? kSoundServerNotRunning : kAudioOutputUnavailable));
  }

  Status ensure_context() {
    if (context_ && pulse().pa_context_get_state(context_) == PA_CONTEXT_READY) return {};
    drop_context();
    context_ = pulse().pa_context_new(api_, "Tolvek");
    if (!context_) return no_server();
    pulse().pa_context_set_state_callback(context_, on_context_state, this);
    if (pulse().pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      return no_server();
    }
    const bool settled = run_until([&] {
      const auto s = pulse().pa_context_get_state(context_);
      return s == PA_CONTEXT_READY || s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
    });
    if (!settled || pulse().pa_context_get_state(context_) != PA_CONTEXT_READY) {
      // No sound server: nothing plays, so there is no output to record.
      drop_context();
      return no_server();
    }
    pulse().pa_context_set_subscribe_callback(context_, on_subscription, this);
    if (pa_operation* op = pulse().pa_context_subscribe(
            context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK),
            nullptr, nullptr)) {
      pulse().pa_operation_unref(op);
    }
    return {};
  }

  Result<SinkFacts> default_sink() {
    struct Query {
      bool done = false;
      std::string name;
    } server;
    pa_operation* op = pulse().pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info && info->default_sink_name) q->name = info->default_sink_name;
          q->done = true;
        },
        &server);
    if (!op) return fail(std::string(kAudioOutputUnavailable));
    const bool answered = run_until([&] { return server.done || !context_alive(); });
    pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    if (!answered || !server.done || server.name.empty()) return fail(std::string(kAudioOutputUnavailable));

    struct SinkQuery {
      bool done = false;
      std::optional<SinkFacts> facts;
    } sink;
    op = pulse().pa_context_get_sink_info_by_name(
        context_, server.name.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<SinkQuery*>(data);
          if (info && !q->facts) {
            SinkFacts f;
            f.name = info->name ? info->name : "";
            f.index = info->index;
            f.monitor = info->monitor_source_name ? info->monitor_source_name : "";
            f.sample_format = info->sample_spec;
            f.map = info->channel_map;
            q->facts = std::move(f);
          }
          if (eol != 0) q->done = true;
        },
        &sink);
    if (!op) return fail(std::string(kAudioOutputUnavailable));
    const bool listed = run_until([&] { return sink.done || !context_alive(); });
    pulse().pa_operation_cancel(op);
    pulse().pa_operation_unref(op);
    // The default names a sink that has just gone: there is no output right now.
    if (!listed || !sink.facts || sink.facts->monitor.empty()) return fail(std::string(kAudioOutputUnavailable));
    return std::move(*sink.facts);
  }

  bool context_alive() const {
    const auto s = pulse().pa_context_get_state(context_);
    return s != PA_CONTEXT_FAILED && s != PA_CONTEXT_TERMINATED;
  }

  void close_stream() {
    if (!stream_) return;
    pulse().pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pulse().pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (pulse().pa_stream_get_state(stream_) == PA_STREAM_READY || pulse().pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
      pulse().pa_stream_disconnect(stream_);
    }
    pulse().pa_stream_unref(stream_);
    stream_ = nullptr;
    data_ready_ = false;
    stream_broken_ = false;
  }

  void drop_context() {
    close_stream();
    if (!context_) return;
    pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
    pulse().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pulse().pa_context_disconnect(context_);
    pulse().pa_context_unref(context_);
    context_ = nullptr;
  }

  static void on_stop_readable(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
    auto* self = static_cast<PulseLoopback*>(data);
    self->stop_->consume();
    // The stop is for good: it stays fired even though the event itself is taken.
    self->stop_fired_ = true;
  }

  static void on_device_readable(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
    auto* self = static_cast<PulseLoopback*>(data);
    if (self->device_changed_->consume()) self->device_fired_ = true;
  }

  static void on_stream_state(pa_stream* s, void* data) {
    const auto state = pulse().pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) static_cast<PulseLoopback*>(data)->stream_broken_ = true;
  }

  static void on_stream_readable(pa_stream*, std::size_t, void* data) { static_cast<PulseLoopback*>(data)->data_ready_ = true; }

  static void on_context_state(pa_context* c, void* data) {
    auto* self = static_cast<PulseLoopback*>(data);
    const auto state = pulse().pa_context_get_state(c);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && self->stream_) self->stream_broken_ = true;
  }

  // A new default sink, the removal of ours, or ours coming back during an outage wakes the capture.
  static void on_subscription(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* data) {
    auto* self = static_cast<PulseLoopback*>(data);
    if (self->current_sink_.empty()) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
      if (pa_operation* op = pulse().pa_context_get_server_info(
              c,
              [](pa_context*, const pa_server_info* info, void* d) {
                auto* me = static_cast<PulseLoopback*>(d);
                const std::string now_default = info && info->default_sink_name ? info->default_sink_name : "";
                if (now_default != me->current_sink_) me->device_fired_ = true;
              },
              self)) {
        pulse().pa_operation_unref(op);
      }
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      if (index == self->current_index_) self->device_fired_ = true;
    } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && kind == PA_SUBSCRIPTION_EVENT_NEW && self->interrupted_) {
      if (pa_operation* op = pulse().pa_context_get_sink_info_by_index(
              c, index,
              [](pa_context*, const pa_sink_info* info, int, void* d) {
                auto* me = static_cast<PulseLoopback*>(d);
                if (info && info->name && me->interrupted_ && me->current_sink_ == info->name) me->device_fired_ = true;
              },
              self)) {
        pulse().pa_operation_unref(op);
      }
    }
  }

  std::shared_ptr<WakeEvent> stop_;
  std::shared_ptr<WakeEvent> device_changed_;
  PulseLoopbackOptions options_;
  pa_mainloop* loop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_io_event* stop_io_ = nullptr;
  pa_io_event* device_io_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool stop_fired_ = false;
  bool device_fired_ = false;
  bool data_ready_ = false;
  bool stream_broken_ = false;
  Clock::time_point rest_until_{};
  std::string current_sink_;
  std::uint32_t current_index_ = PA_INVALID_INDEX;
  bool interrupted_ = false;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::vector<float> weights_;
  std::atomic<bool> suspended_{false};
  std::unique_ptr<SleepWatch> sleep_watch_;
  SampleClock clock_;
};

}  // namespace

Result<std::unique_ptr<LoopbackDevice>> open_pulse_loopback_device(std::shared_ptr<WakeEvent> stop,
                                                                   PulseLoopbackOptions options) {
  auto device = std::make_unique<PulseLoopback>(std::move(stop), std::move(options));
  TRY(device->start());
  return std::unique_ptr<LoopbackDevice>(std::move(device));
}

LoopbackDeviceFactory pulse_loopback_factory(PulseLoopbackOptions options) {
  return [options = std::move(options)](std::shared_ptr<WakeEvent> stop) {
    return open_pulse_loopback_device(std::move(stop), options);
  };
}

}  // namespace tolvek::os::audio
