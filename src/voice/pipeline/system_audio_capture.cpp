/*
 * Runs the capture thread from start to end. The starter waits on a promise until the thread has
 * opened the device and sent its sample rate, or an error text. After that the thread loops on the
 * device's wakes: data goes to the sink as packets, while a changed device or a failed drain
 * closes the device and reopens it, with growing waits between failed attempts. An error that ends
 * the loop is published to the sink. Dropping the SystemAudioCapture signals the shared wake event
 * and joins the thread.
 */
#include "voice/pipeline/system_audio_capture.hpp"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "diagnostics/log.hpp"
#include "os/audio/pulse_loopback.hpp"
#include "runtime/thread_name.hpp"

namespace tolvek::voice {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using os::audio::LoopbackWake;

// Waits after the first, second, third and fourth failed reopen of an outage; later failures reuse
// the last one.
constexpr std::array<milliseconds, 4> kBackOff{milliseconds(250), milliseconds(500), milliseconds(1000),
                                               milliseconds(2000)};

using StartupReply = std::variant<std::uint32_t, std::string>;

void note_no_sleep_watch(std::string_view reason) {
  static std::once_flag once;
  std::call_once(once, [&] {
    diagnostics::log_note("System sleep cannot be noticed during Listen (no system bus: {})", reason);
  });
}

// Real-time scheduling keeps the capture from falling behind on a busy machine; without the right
// to it the thread runs at normal priority.
void try_real_time_priority() {
  sched_param param{};
  param.sched_priority = 1;
  [[maybe_unused]] const int ignored = pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

// Progress of the current outage. A successful reopen resets all of it except
// consecutive_interruptions.
struct ReconnectState {
  // Empty while no retry is due, so the wait then has no time limit of its own.
  std::optional<milliseconds> next_wait;
  std::uint64_t consecutive_interruptions = 0;
  // Clock reading at the outage's first failed open, from which the grace period is measured.
  std::optional<std::uint64_t> first_failure;
  std::uint64_t reopen_attempts = 0;
  nanoseconds grace = kReopenGrace;
};

class CaptureLoop {
 public:
  CaptureLoop(CaptureSink& sink, os::audio::LoopbackDevice& device, const base::MonotonicClock& clock,
              std::uint32_t sample_rate)
      : sink_(sink), device_(device), clock_(clock), sample_rate_(sample_rate) {}

  // Nothing on a clean stop; the error text otherwise.
  std::optional<std::string> run() {
    for (;;) {
      auto woke = device_.wait(state_.next_wait);
      // Tested before the sleep check, so a requested stop ends cleanly even if the system has
      // also slept.
      if (woke && *woke == LoopbackWake::stop) return std::nullopt;
      if (!woke) return woke.error();
      // Comes before the wake is handled, so a sleep ends the run with its own text and is not
      // taken for a device change.
      if (device_.suspended()) return std::string(kSystemSleep);
      switch (*woke) {
        case LoopbackWake::stop: return std::nullopt;
        case LoopbackWake::device_changed:
          if (auto failed = interruption()) return failed;
          break;
        case LoopbackWake::timeout:
          // A timeout matters only while the device is closed: the back-off has run out and the
          // next attempt is due.
          if (!device_.is_open()) {
            if (auto failed = reopen()) return failed;
          }
          break;
        case LoopbackWake::data: {
          const auto drained = device_.drain([&](os::audio::CapturedBuffer buffer) {
            enqueue_captured_packet(sink_, CapturedPacket{std::move(buffer.pcm), buffer.timestamp_ns, stream_id_,
                                                          sample_rate_, AudioSource::system});
          });
          // Only delivered audio proves that a reopen worked. A drain that delivers packets and
          // then fails resets the count here and counts as interruption 1 below.
          if (drained.delivered > 0) state_.consecutive_interruptions = 0;
          if (drained.failed) {
            if (auto failed = interruption()) return failed;
          }
          break;
        }
      }
    }
  }

 private:
  std::optional<std::string> interruption() {
    // Eight interruptions without audio in between are tolerated and the ninth ends the capture.
    // This stops a device that opens but yields nothing from being reopened forever. A device
    // change during an outage also counts and retries at once, without restarting the grace
    // period.
    if (++state_.consecutive_interruptions > kInterruptionsTolerated) return std::string(kCaptureInterrupted);
    device_.close();
    return reopen();
  }

  std::optional<std::string> reopen() {
    auto opened = device_.open();
    // Raised on failed attempts too, so ids can skip numbers, but packets from before and after a
    // reopen never share one.
    ++stream_id_;
    if (opened) {
      // The new output may run at another rate; later packets carry this one, while
      // SystemAudioCapture keeps the rate from the start.
      sample_rate_ = opened->sample_rate;
      // Carried across the reset, since otherwise each successful open would clear the count and
      // the limit would never be reached.
      const auto interruptions = state_.consecutive_interruptions;
      state_ = ReconnectState{};
      state_.consecutive_interruptions = interruptions;
      publish_capture_status(sink_, std::nullopt);
      return std::nullopt;
    }
    const std::uint64_t now = clock_.now_ns();
    const bool first_of_outage = !state_.first_failure;
    if (first_of_outage) state_.first_failure = now;
    // Unsigned subtraction would wrap if the clock had not moved past the first failure, so that
    // case counts as 0.
    const nanoseconds elapsed(now > *state_.first_failure ? now - *state_.first_failure : 0);
    if (elapsed >= state_.grace) {
      // A sound server gone while listening leaves no default output, as a removed device does; only
      // the start tells the two apart.
      if (opened.error() == os::audio::kAudioOutputUnavailable || opened.error() == os::audio::kSoundServerNotRunning)
        return std::string(os::audio::kAudioOutputUnavailable);
      return std::string(kCaptureInterrupted);
    }
    const auto left = std::chrono::duration_cast<milliseconds>(state_.grace - elapsed);
    const auto step = kBackOff[std::min<std::uint64_t>(state_.reopen_attempts, kBackOff.size() - 1)];
    // The last wait is cut to what is left of the grace period. If opening took no time, the waits
    // would be 250, 500, 1000, then 2000 ms four times, which makes 9750, and then 250 to reach
    // 10000, where the next failure gives up. A rest below 1 ms is cut to a zero wait.
    state_.next_wait = std::min(left, step);
    ++state_.reopen_attempts;
    // Published once per outage, not at each retry; a successful reopen clears it with an empty
    // status.
    if (first_of_outage) publish_capture_status(sink_, std::string(kWaitingForDevice));
    return std::nullopt;
  }

  CaptureSink& sink_;
  os::audio::LoopbackDevice& device_;
  const base::MonotonicClock& clock_;
  std::uint32_t sample_rate_;
  std::uint64_t stream_id_ = 1;
  ReconnectState state_;
};

void run_system_audio_capture(CaptureSink sink, std::shared_ptr<os::audio::WakeEvent> stop, CaptureOptions options,
                              std::promise<StartupReply> reply) {
  runtime::set_current_thread_name(kCaptureThreadName);
  try_real_time_priority();
  auto factory = options.device ? options.device
                                : os::audio::pulse_loopback_factory(os::audio::PulseLoopbackOptions{
                                      .watch_sleep = true, .on_no_sleep_watch = note_no_sleep_watch, .name_absent_server = true});
  // The device gets the stop event, which is how a signal from the owner can end a wait in the
  // loop.
  auto device = factory(std::move(stop));
  if (!device) {
    reply.set_value(device.error());
    return;
  }
  auto opened = (*device)->open();
  if (!opened) {
    reply.set_value(opened.error());
    return;
  }
  reply.set_value(opened->sample_rate);
  CaptureLoop loop(sink, **device, *options.clock, opened->sample_rate);
  auto failed = loop.run();
  // The device is destroyed before the error is published. The loop refers to it, so it must not
  // run again after this.
  device->reset();
  if (failed) publish_capture_error(sink, std::move(*failed));
  // The sink goes with this frame: the pipeline then sees the queued packets and the end.
}

}  // namespace

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<os::audio::WakeEvent> stop, std::thread thread,
                                       std::uint32_t sample_rate)
    : stop_(std::move(stop)), thread_(std::move(thread)), sample_rate_(sample_rate) {}

SystemAudioCapture::~SystemAudioCapture() {
  // The signal has to come before the join, which would otherwise wait until the capture ended for
  // some other reason.
  stop_->signal();
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<SystemAudioCapture>> spawn_system_audio_capture(CaptureSink sink, CaptureOptions options) {
  std::shared_ptr<os::audio::WakeEvent> stop;
  try {
    stop = std::make_shared<os::audio::WakeEvent>();
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  std::promise<StartupReply> reply;
  auto answer = reply.get_future();
  std::thread thread;
  try {
    thread = std::thread([sink = std::move(sink), stop, options = std::move(options), reply = std::move(reply)]() mutable {
      try {
        run_system_audio_capture(std::move(sink), stop, std::move(options), std::move(reply));
      } catch (...) {
        // An abnormal end before the reply shows as a broken promise to the starter.
      }
    });
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  StartupReply got;
  try {
    // Blocks until the thread replies. If it ends by an exception first, the promise is destroyed
    // unset and get() throws the future_error caught below.
    got = answer.get();
  } catch (const std::future_error&) {
    got = std::string(kCaptureStoppedDuringStartup);
  }
  if (auto* rate = std::get_if<std::uint32_t>(&got)) {
    return std::make_unique<SystemAudioCapture>(std::move(stop), std::move(thread), *rate);
  }
  stop->signal();
  // Every failed start joins here, because destroying a joinable std::thread would terminate the
  // process.
  thread.join();
  return fail(std::get<std::string>(std::move(got)));
}

}  // namespace tolvek::voice
