#include "voice/pipeline/speech_pipeline.hpp"

#include <vector>
#include <utility>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "runtime/notify.hpp"
#include "runtime/select.hpp"
#include "runtime/task.hpp"
#include "voice/pipeline/decoder.hpp"

namespace tolvek::voice {
namespace {

constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 192000;

// How the loop was left: success for a clean end, else the error text.
using LoopEnd = Status;
LoopEnd clean_end() { return {}; }

// The outcome out of the select's result, however it nested the branches' variants.
template <typename V>
LoopEnd unwrap(V& v) {
  if constexpr (std::is_same_v<V, LoopEnd>)
    return std::move(v);
  else
    return std::visit([](auto& inner) { return unwrap(inner); }, v);
}

boost::asio::awaitable<void> forever() {
  runtime::Notify never;
  co_await never.notified();
}

// The forwarding loop and the pumps beside it, all on the task's strand. Each source (the capture
// status, the stop signal, the worker events) has a pump that takes what it gives and leaves it
// here for the loop: the loop never races two waits that take something, so nothing taken is ever
// dropped by a losing wait. Results are named, never temporaries inside a co_await: g++ 12
// destroys those twice.
struct ForwardingLoop {
  SpeechPipelineInputs& in;
  runtime::Receiver<SpeechWorkerEvent>& worker_events;
  runtime::Sender<CapturedPacket>& packets;
  runtime::WatchReceiver<WatchedText> status;
  bool forwarding = false;
  bool decoder_finished = false;
  int ready = 0;
  runtime::Notify activated;

  // Left by the pumps for the loop.
  std::optional<WatchedText> status_pending;
  std::uint64_t stop_changes = 0;
  std::uint64_t stop_changes_handled = 0;
  bool stop_requested = false;
  std::optional<std::optional<SpeechWorkerEvent>> worker_pending;  // inner none: the channel closed
  runtime::Notify wake;          // the loop
  runtime::Notify stop_changed;  // a hand-over racing the stop signal
  runtime::Notify worker_taken;  // the worker pump

  boost::asio::awaitable<LoopEnd> status_pump() {
    for (;;) {
      const bool alive = co_await status.changed();
      if (!alive) break;
      status_pending = status.borrow_and_update();
      wake.notify_one();
    }
    co_await forever();  // the publisher is gone: nothing more to watch
    co_return clean_end();
  }

  boost::asio::awaitable<LoopEnd> stop_pump() {
    for (;;) {
      const bool alive = co_await in.stop_signal.changed();
      ++stop_changes;
      if (!alive || in.stop_signal.borrow()) stop_requested = true;
      wake.notify_one();
      stop_changed.notify_one();
      if (!alive) co_await forever();
    }
  }

  // Holds at most one event, so that a busy loop makes the threads wait on the channel.
  boost::asio::awaitable<LoopEnd> worker_pump() {
    for (;;) {
      auto event = co_await worker_events.receive();
      const bool closed = !event;
      worker_pending.emplace(std::move(event));
      wake.notify_one();
      for (;;) {
        if (!worker_pending) break;
        co_await worker_taken.notified();
      }
      if (closed) co_await forever();
    }
  }

  // Completes once the stop signal changed after `seen` changes.
  boost::asio::awaitable<void> stop_signal_change(std::uint64_t seen) {
    for (;;) {
      if (stop_changes != seen) co_return;
      co_await stop_changed.notified();
    }
  }

  // Hands `event` to the session unless the stop signal changes first (none then); else whether
  // the session took it.
  boost::asio::awaitable<std::optional<bool>> hand_over(SpeechPipelineEvent event) {
    auto winner = co_await runtime::select(in.session_events.send(std::move(event)), stop_signal_change(stop_changes));
    if (winner.index() == 1) co_return std::nullopt;
    co_return std::get<0>(winner);
  }

  // The start-up handshake once both threads are ready; none to go on, else how the loop ends.
  boost::asio::awaitable<std::optional<LoopEnd>> handshake() {
    auto [reply_sender, reply] = runtime::make_oneshot<Status>();
    SpeechPipelineEvent ready_event{PipelineReady{std::move(reply_sender)}};
    const bool sent = co_await in.session_events.send(std::move(ready_event));
    if (!sent) co_return clean_end();
    auto answered = co_await runtime::select(reply.receive(), stop_signal_change(stop_changes));
    if (answered.index() == 1) co_return clean_end();
    Result<Status> answer = std::move(std::get<0>(answered));
    if (!answer) co_return LoopEnd(fail(std::string(kStartupInterrupted)));
    if (!*answer) co_return LoopEnd(fail(answer->error()));
    activate_capture_link(*in.capture.state, base::performance_counter_now());
    forwarding = true;
    activated.notify_one();
    SpeechPipelineEvent listening{PipelineListening{}};
    const auto delivered = co_await hand_over(std::move(listening));
    if (!delivered || !*delivered) co_return clean_end();
    co_return std::nullopt;
  }

  boost::asio::awaitable<std::optional<LoopEnd>> on_worker_event(std::optional<SpeechWorkerEvent> event) {
    if (!event) co_return LoopEnd(fail(std::string(kWorkersStoppedUnexpectedly)));
    if (std::holds_alternative<WorkerReady>(*event)) {
      if (++ready < 2) co_return std::nullopt;
      auto ended = co_await handshake();
      co_return ended;
    }
    if (auto* transcribed = std::get_if<WorkerTranscribed>(&*event)) {
      SpeechPipelineEvent handed{std::move(*transcribed)};
      const auto delivered = co_await hand_over(std::move(handed));
      if (!delivered || !*delivered) co_return clean_end();
      co_return std::nullopt;
    }
    if (auto* failed = std::get_if<WorkerFailed>(&*event)) co_return LoopEnd(fail(failed->message));
    decoder_finished = true;
    co_return std::nullopt;
  }

  // Everything but the capture packets, which `forward_packets` moves beside it. Of several things
  // waiting at once, one chosen at random goes first.
  boost::asio::awaitable<LoopEnd> run() {
    enum Kind { stop, status_change, worker };
    for (;;) {
      if (decoder_finished) co_return clean_end();
      std::vector<Kind> waiting;
      if (stop_changes != stop_changes_handled) waiting.push_back(stop);
      if (status_pending) waiting.push_back(status_change);
      if (worker_pending) waiting.push_back(worker);
      if (waiting.empty()) {
        co_await wake.notified();
        continue;
      }
      switch (waiting[base::random_u64().value_or(0) % waiting.size()]) {
        case stop:
          stop_changes_handled = stop_changes;
          if (stop_requested) co_return clean_end();
          break;
        case status_change: {
          SpeechPipelineEvent changed{PipelineCaptureStatus{std::move(*status_pending)}};
          status_pending.reset();
          // A session that is gone only misses the status; a stop that comes first ends the loop.
          const auto handed = co_await hand_over(std::move(changed));
          if (!handed) co_return clean_end();
          break;
        }
        case worker: {
          std::optional<SpeechWorkerEvent> event = std::move(*worker_pending);
          worker_pending.reset();
          worker_taken.notify_one();
          auto outcome = co_await on_worker_event(std::move(event));
          if (outcome) co_return std::move(*outcome);
          break;
        }
      }
    }
  }

  // From activation on: the packets from the capture to the segmenter, so that a slow segmenter
  // fills the capture's own queue. What is queued at a wake-up goes as one batch, and the segmenter
  // is woken once for it. Ends the loop on a capture error or end.
  boost::asio::awaitable<LoopEnd> forward_packets() {
    co_await activated.notified();
    for (;;) {
      CaptureNext next = co_await next_captured_packet(in.capture);
      if (auto* error = std::get_if<CaptureError>(&next)) co_return LoopEnd(fail(std::move(error->text)));
      if (std::holds_alternative<CaptureEnded>(next)) co_return clean_end();
      std::optional<CapturedPacket> packet(std::move(std::get<CapturedPacket>(next)));
      bool sent = true;
      while (packet) {
        // With room in the segmenter's queue (the usual case) the packet goes without a wait; only a
        // full queue makes the forwarder wake the segmenter and wait for room.
        switch (packets.try_send_unwoken(std::move(*packet))) {
          case runtime::TrySend::sent: break;
          case runtime::TrySend::closed: sent = false; break;
          case runtime::TrySend::full:
            packets.wake_receiver();
            sent = co_await packets.send(std::move(*packet));
            break;
        }
        if (!sent) break;
        packet = in.capture.packets.try_receive();
      }
      packets.wake_receiver();
      if (!sent) {
        // The segmenter is gone: packets stop here; its end reaches the loop as a worker event.
        forwarding = false;
        co_await forever();
      }
    }
  }
};

// Joins both threads on the blocking pool; true when either ended by an exception or the join failed.
boost::asio::awaitable<bool> join_workers(runtime::Executor blocking, WorkerThread& segmenter, WorkerThread& decoder) {
  auto join = [&segmenter, &decoder] {
    const bool segmenter_panicked = segmenter.join();
    const bool decoder_panicked = decoder.join();
    return segmenter_panicked || decoder_panicked;
  };
  auto joined = co_await runtime::spawn_blocking_on(std::move(blocking), std::move(join));
  co_return !joined || *joined;
}

boost::asio::awaitable<Status> run_registered(SpeechPipelineInputs& in, const SpeechStopFlag& stop) {
  auto [packet_sender, packet_receiver] = runtime::make_bounded_channel<CapturedPacket>(kPipelinePackets);
  auto queue = std::make_shared<DecodeQueue>();
  auto [own_event_sender, worker_events] = runtime::make_bounded_channel<SpeechWorkerEvent>(kWorkerEvents);
  std::optional<runtime::Sender<SpeechWorkerEvent>> event_sender(std::move(own_event_sender));
  std::optional<runtime::Sender<CapturedPacket>> packets(std::move(packet_sender));

  auto segmenter = spawn_voice_segmenter_thread(
      std::string(kSegmenterThreadName),
      SegmenterInputs{.model_path = in.model_path, .packets = std::move(packet_receiver), .queue = queue,
                      .events = *event_sender, .progress = in.progress, .stop = stop,
                      .load_detector = in.load_detector});
  if (!segmenter) co_return fail(segmenter.error());
  auto decoder = spawn_voice_decoder_thread(
      std::string(kDecoderThreadName),
      DecoderInputs{.transcriber = in.transcriber, .queue = queue, .events = *event_sender, .progress = in.progress,
                    .stop = stop, .executor = in.workers});
  if (!decoder) {
    stop->store(true);
    packets.reset();
    worker_events.close();
    WorkerThread none;
    (void)co_await join_workers(in.blocking, *segmenter, none);
    co_return fail(decoder.error());
  }
  event_sender.reset();

  LoopEnd outcome;
  {
    ForwardingLoop loop{.in = in, .worker_events = worker_events, .packets = *packets, .status = in.capture.status};
    auto ended = co_await runtime::select(loop.run(), loop.forward_packets(), loop.status_pump(), loop.stop_pump(),
                                          loop.worker_pump());
    outcome = unwrap(ended);
  }  // the private status subscriber goes with the loop; a pending packet went with the forwarder
  stop->store(true);
  packets.reset();
  worker_events.close();
  auto joining = join_workers(in.blocking, *segmenter, *decoder);
  if (co_await std::move(joining)) co_return fail(std::string(kWorkerPanicked));
  co_return outcome;
}

}  // namespace

boost::asio::awaitable<Status> run_speech_pipeline_with(SpeechPipelineInputs inputs) {
  if (inputs.sample_rate < kLowestRate || inputs.sample_rate > kHighestRate)
    co_return fail("Unsupported system audio sample rate: " + std::to_string(inputs.sample_rate) + " Hz");
  const SpeechStopFlag stop = new_speech_stop_flag();
  register_speech_stop_flag(stop);
  Status outcome = co_await run_registered(inputs, stop);
  remove_speech_stop_flag(stop);
  co_return outcome;
}

}  // namespace tolvek::voice
