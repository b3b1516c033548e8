// The capture thread's reconnect rules, driven by a scripted output device and a hand-moved clock:
// the back-off and its grace, the status of an outage, the limit on interruptions, sleep and start-up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <deque>
#include <mutex>
#include <variant>

#include "voice/pipeline/system_audio_capture.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using os::audio::CapturedBuffer;
using os::audio::DrainOutcome;
using os::audio::LoopbackWake;
using os::audio::OpenedLoopback;
using std::chrono::milliseconds;

// A wake of the script: a plain wake, a drain of that many packets (and whether it then fails), or a
// failure of the wait itself.
struct Drain {
  std::size_t packets = 1;
  bool fails = false;
};
// Makes wait() return the error "the wait broke" in place of a wake.
struct WaitFails {};
using Step = std::variant<LoopbackWake, Drain, WaitFails>;

// Shared by the test and the device on the capture thread, so the device takes the mutex around
// what it reads and writes here. Tests fill it before run_capture() and read the records once that
// has returned.
struct Script {
  std::mutex mutex;
  // Taken from the front, one entry per open(): the first answers the start, the later ones the
  // reopens.
  std::deque<Result<OpenedLoopback>> opens;
  std::string open_failure = "AUDIO_OUTPUT_UNAVAILABLE";  // once `opens` is used up
  std::deque<Step> steps;  // a wait with a time-out and no step left times out; without one it stops
  bool suspended = false;
  // One entry for each wait that ran out with no step left. The status seen at that moment has the
  // same index in the next list.
  std::vector<milliseconds> timeouts;
  std::vector<std::optional<std::string>> status_at_timeouts;
  std::optional<runtime::WatchReceiver<WatchedText>> status;
  base::FakeMonotonicClock clock{1'000'000'000};
  // Set by a wait that takes a Drain step and used up by the next drain(), so one step scripts
  // both calls.
  std::optional<Drain> pending_drain;
};

OpenedLoopback output(std::uint32_t rate = 48000) { return OpenedLoopback{"speakers", rate, 2}; }

class ScriptedDevice final : public os::audio::LoopbackDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  Result<OpenedLoopback> open() override {
    std::lock_guard lock(script_->mutex);
    // Once the list is used up each further open fails with the same text, so a single entry in
    // `opens` scripts a good start followed by an outage without end.
    if (script_->opens.empty()) return fail(script_->open_failure);
    auto next = std::move(script_->opens.front());
    script_->opens.pop_front();
    open_ = next.has_value();
    return next;
  }
  void close() override { open_ = false; }
  bool is_open() const override { return open_; }

  // Steps come first, whatever the time-out, so a scripted LoopbackWake::timeout neither moves the
  // clock nor is recorded. A timed wait with no step left does both, which turns the back-off into
  // a list of durations without real sleeping.
  Result<LoopbackWake> wait(std::optional<milliseconds> timeout) override {
    std::lock_guard lock(script_->mutex);
    if (script_->steps.empty()) {
      // Nothing is left that could wake such a wait, so the end of the script acts as a stop and
      // the capture thread can finish.
      if (!timeout) return LoopbackWake::stop;
      script_->timeouts.push_back(*timeout);
      script_->status_at_timeouts.push_back(script_->status->borrow());
      // The clock jumps by the whole time-out, so the capture finds its back-off elapsed and the
      // grace used up by that much.
      script_->clock.advance_ns(static_cast<std::uint64_t>(std::chrono::nanoseconds(*timeout).count()));
      return LoopbackWake::timeout;
    }
    auto step = script_->steps.front();
    script_->steps.pop_front();
    if (std::holds_alternative<WaitFails>(step)) return fail("the wait broke");
    if (auto* drain = std::get_if<Drain>(&step)) {
      script_->pending_drain = *drain;
      return LoopbackWake::data;
    }
    return std::get<LoopbackWake>(step);
  }

  // The mutex is held while `deliver` runs, and std::mutex is not recursive, so the callback must
  // not call open(), wait(), drain() or suspended(). Packets go out before the failure is
  // returned: Drain{1, true} hands over one packet and then reports a failed drain. Without a
  // Drain step before it, the call delivers nothing and reports no failure.
  DrainOutcome drain(const std::function<void(CapturedBuffer)>& deliver) override {
    std::lock_guard lock(script_->mutex);
    const auto drain = script_->pending_drain.value_or(Drain{0, false});
    script_->pending_drain.reset();
    for (std::size_t i = 0; i < drain.packets; ++i) deliver(CapturedBuffer{{1, 0, 2, 0}, script_->clock.now_ns()});
    return DrainOutcome{drain.packets, drain.fails};
  }

  bool suspended() const override {
    std::lock_guard lock(script_->mutex);
    return script_->suspended;
  }

 private:
  std::shared_ptr<Script> script_;
  bool open_ = false;
};

// When the start fails only start_failure is filled; the other fields keep their empty values.
struct Run {
  std::optional<std::string> error;
  std::optional<std::string> status;
  std::vector<CapturedPacket> packets;
  std::string start_failure;
};

// Runs the capture on the script until the script ends it (or the start fails).
Run run_capture(const std::shared_ptr<Script>& script) {
  auto [sink, source] = create_capture_link(script->clock);
  activate_capture_link(*source.state, 0);
  // Must be in place before the spawn, because the device's wait() reads the status through it on
  // the capture thread.
  script->status.emplace(source.status);
  CaptureOptions options;
  // A bare pointer into the script, which therefore has to outlive the capture. The caller's
  // shared_ptr and the copies in the factory and the device keep it alive.
  options.clock = &script->clock;
  options.device = [script](std::shared_ptr<os::audio::WakeEvent>) -> Result<std::unique_ptr<os::audio::LoopbackDevice>> {
    return std::make_unique<ScriptedDevice>(script);
  };
  Run run;
  auto started = spawn_system_audio_capture(std::move(sink), std::move(options));
  if (!started) {
    run.start_failure = started.error();
    return run;
  }
  // The thread ends by itself at the end of its script; its sink then closes the queue.
  while (auto packet = source.packets.blocking_receive()) run.packets.push_back(std::move(*packet));
  started->reset();
  run.error = source.error.borrow();
  run.status = source.status.borrow();
  return run;
}

std::vector<std::uint64_t> stream_ids(const Run& run) {
  std::vector<std::uint64_t> ids;
  for (const auto& p : run.packets) ids.push_back(p.stream_id);
  return ids;
}

// The waits double from 250 ms up to a cap of 2000 ms. The first seven add up to 9750 ms, so the
// eighth is cut to the 250 ms that remain of a grace of 10 s. The cut shows that the capture does
// not overrun the grace by a full back-off step.
TEST(CaptureReconnectTest, AnOutageBacksOffWithinTheGraceAndThenReportsNoOutput) {
  auto script = std::make_shared<Script>();
  script->opens.push_back(output());
  script->steps = {LoopbackWake::device_changed};
  const auto run = run_capture(script);
  EXPECT_EQ(run.error, "AUDIO_OUTPUT_UNAVAILABLE");
  EXPECT_THAT(script->timeouts, ::testing::ElementsAre(250ms, 500ms, 1000ms, 2000ms, 2000ms, 2000ms, 2000ms, 250ms));
  for (const auto& status : script->status_at_timeouts) EXPECT_EQ(status, std::string(kWaitingForDevice));
}

// The code of the last failed open is not passed on here: a missing sound server ends with the
// same error as a missing output.
TEST(CaptureReconnectTest, ASoundServerGoneForTheGraceIsReportedAsNoOutput) {
  auto script = std::make_shared<Script>();
  script->opens.push_back(output());
  script->open_failure = "SOUND_SERVER_NOT_RUNNING";
  script->steps = {LoopbackWake::device_changed};
  const auto run = run_capture(script);
  EXPECT_EQ(run.error, "AUDIO_OUTPUT_UNAVAILABLE");
  for (const auto& status : script->status_at_timeouts) EXPECT_EQ(status, std::string(kWaitingForDevice));
}

// The failure's own text does not reach the user of the capture either; any reopen failure outside
// the two codes above is expected to end as kCaptureInterrupted.
TEST(CaptureReconnectTest, AnOutageEndingOnAnotherFailureIsAnInterruption) {
  auto script = std::make_shared<Script>();
  script->opens.push_back(output());
  script->open_failure = "Could not start system audio capture: Connection refused";
  script->steps = {LoopbackWake::device_changed};
  EXPECT_EQ(run_capture(script).error, std::string(kCaptureInterrupted));
}

TEST(CaptureReconnectTest, AnOutputBackWithinTheGraceResumesOnANewStreamAndClearsTheStatus) {
  auto script = std::make_shared<Script>();
  script->opens.push_back(output());
  script->opens.push_back(fail(std::string("AUDIO_OUTPUT_UNAVAILABLE")));
  script->opens.push_back(fail(std::string("AUDIO_OUTPUT_UNAVAILABLE")));
  // The fourth open. Stream ids count attempts, failed ones included: the start is 1, the two
  // failures take 2 and 3, and this one is 4. The other rate shows that packets after the reopen
  // carry the new output's format.
  script->opens.push_back(output(44100));
  // Packets, the output gone (two failed reopens after 250 and 500 ms), back, packets again.
  script->steps = {Drain{2, false}, LoopbackWake::device_changed, LoopbackWake::timeout, LoopbackWake::timeout,
                   Drain{1, false}, LoopbackWake::stop};
  // The two timeouts are scripted (no clock move): the reopen sees them as expired back-off waits.
  const auto run = run_capture(script);
  EXPECT_FALSE(run.error);
  EXPECT_EQ(run.status, std::nullopt);
  EXPECT_THAT(stream_ids(run), ::testing::ElementsAre(1u, 1u, 4u));
  EXPECT_EQ(run.packets.back().sample_rate, 44100u);
}

// Ten opens cover the start and nine reopens, so the first run cannot end for want of an output,
// only at the limit. In the second, eight interruptions lead to stream 9, whose packet resets the
// count. The failing drain is then interruption one and the seven changes bring it to eight, still
// allowed. The empty script then stops the capture without an error.
TEST(CaptureReconnectTest, NineInterruptionsWithoutAPacketEndTheCaptureButEightDoNot) {
  auto nine = std::make_shared<Script>();
  for (int i = 0; i < 10; ++i) nine->opens.push_back(output());
  for (int i = 0; i < 9; ++i) nine->steps.push_back(LoopbackWake::device_changed);
  EXPECT_EQ(run_capture(nine).error, std::string(kCaptureInterrupted));

  auto eight = std::make_shared<Script>();
  for (int i = 0; i < 20; ++i) eight->opens.push_back(output());
  for (int i = 0; i < 8; ++i) eight->steps.push_back(LoopbackWake::device_changed);
  // A delivered packet starts the count again, even from a drain that then fails (the first of the next run).
  eight->steps.push_back(Drain{1, true});
  for (int i = 0; i < 7; ++i) eight->steps.push_back(LoopbackWake::device_changed);
  const auto run = run_capture(eight);
  EXPECT_FALSE(run.error) << *run.error;
  ASSERT_EQ(run.packets.size(), 1u);
  EXPECT_EQ(run.packets[0].stream_id, 9u);
}

// Both runs are suspended and differ only in the wake. A changed device during sleep ends with
// kSystemSleep, while a stop ends without an error, so the stop has to be handled before the sleep
// check.
TEST(CaptureReconnectTest, SleepEndsTheCaptureUnlessTheStopCameFirst) {
  auto sleeping = std::make_shared<Script>();
  sleeping->opens.push_back(output());
  sleeping->suspended = true;
  sleeping->steps = {LoopbackWake::device_changed};
  EXPECT_EQ(run_capture(sleeping).error, std::string(kSystemSleep));

  auto stopped = std::make_shared<Script>();
  stopped->opens.push_back(output());
  stopped->suspended = true;
  stopped->steps = {LoopbackWake::stop};
  EXPECT_FALSE(run_capture(stopped).error);
}

// Unlike a device change, a failed wait is not retried: its text becomes the error unchanged. The
// packet delivered before it still reaches the receiver.
TEST(CaptureReconnectTest, AFailedWaitIsTheCapturesError) {
  auto script = std::make_shared<Script>();
  script->opens.push_back(output());
  script->steps = {Drain{1, false}, WaitFails{}};
  const auto run = run_capture(script);
  EXPECT_EQ(run.error, "the wait broke");
  EXPECT_EQ(run.packets.size(), 1u);
}

TEST(CaptureReconnectTest, TheStartReportsTheFirstOpensOwnTextAndAThreadThatDiesEarly) {
  auto no_output = std::make_shared<Script>();
  EXPECT_EQ(run_capture(no_output).start_failure, "AUDIO_OUTPUT_UNAVAILABLE");

  auto [sink, source] = create_capture_link();
  CaptureOptions dying;
  // The factory throws instead of returning an error, and the caller gets the fixed start-up text,
  // not the exception's message.
  dying.device = [](std::shared_ptr<os::audio::WakeEvent>) -> Result<std::unique_ptr<os::audio::LoopbackDevice>> {
    throw std::runtime_error("the device blew up");
  };
  auto started = spawn_system_audio_capture(std::move(sink), std::move(dying));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), std::string(kCaptureStoppedDuringStartup));
}

TEST(CaptureReconnectTest, StoppingTheHandleEndsACaptureWaitingForAMissingDevice) {
  auto [sink, source] = create_capture_link();
  CaptureOptions options;
  // A real wait on the stop event, as the sound server's device does, with the device missing.
  struct Waiting final : os::audio::LoopbackDevice {
    explicit Waiting(std::shared_ptr<os::audio::WakeEvent> s) : stop(std::move(s)) {}
    std::shared_ptr<os::audio::WakeEvent> stop;
    bool opened = false;
    // The first open succeeds so that the spawn returns a handle; later ones fail, which puts the
    // capture into its outage.
    Result<OpenedLoopback> open() override {
      if (opened) return fail(std::string("AUDIO_OUTPUT_UNAVAILABLE"));
      opened = true;
      return output();
    }
    void close() override {}
    bool is_open() const override { return false; }
    // Ignores the requested time-out and blocks until the stop event's descriptor is ready, so the
    // back-off cannot end this wait. The loop repeats a poll that a signal interrupted.
    Result<LoopbackWake> wait(std::optional<milliseconds>) override {
      pollfd fd{stop->fd(), POLLIN, 0};
      while (poll(&fd, 1, -1) < 0) {
      }
      return LoopbackWake::stop;
    }
    DrainOutcome drain(const std::function<void(CapturedBuffer)>&) override { return {}; }
    bool suspended() const override { return false; }
  };
  options.device = [](std::shared_ptr<os::audio::WakeEvent> stop) -> Result<std::unique_ptr<os::audio::LoopbackDevice>> {
    return std::make_unique<Waiting>(std::move(stop));
  };
  auto started = spawn_system_audio_capture(std::move(sink), std::move(options));
  ASSERT_TRUE(started.has_value()) << started.error();
  // Letting go of the handle has to signal the stop event, or the wait above would not return.
  // Ending this way leaves no error, and the queue closes without a packet.
  started->reset();
  EXPECT_FALSE(source.error.borrow());
  EXPECT_FALSE(source.packets.blocking_receive());
}

}  // namespace
}  // namespace tolvek::voice
