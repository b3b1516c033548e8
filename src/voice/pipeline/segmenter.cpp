/*
 * Turns captured packets into stamped speech segments on one thread. Each packet is framed, each
 * frame joins the history and goes to the detector, and the events that come back decide what is
 * cut out and queued. Detector and history share one sample count, which starts again from 0 at a
 * new stream or a discontinuity, so they must be reset together.
 */
#include "voice/pipeline/segmenter.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

#include "voice/pipeline/framing.hpp"

namespace tolvek::voice {
namespace {

struct Segmenter {
  SegmenterInputs& in;
  FrameAssembler assembler;
  SpeechDetector detector;
  // Holds the samples from history_start up to fed, both counted since the last reset, so its size
  // is fed - history_start between calls.
  std::deque<float> history;
  std::uint64_t history_start = 0;
  std::uint64_t fed = 0;
  bool in_speech = false;
  std::uint64_t speech_start = 0;
  std::uint64_t stream_epoch = 0;
  std::optional<std::uint64_t> previous_stream;
  std::int64_t origin_ms = 0;

  void publish_speech_active(bool active) {
    if (in.progress->speech_active.exchange(active) != active) in.progress->changed.notify_waiters();
  }

  void drop_history_before(std::uint64_t index) {
    index = std::min(index, fed);
    if (index <= history_start) return;
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(index - history_start));
    history_start = index;
  }

  // The margins widen only the audio, as far as the history reaches, not the times. With s 32000
  // and e 48000 the audio runs from 28160 to at most 51840, and the times are 2000 and 3000 ms.
  std::optional<SpeechSegment> cut(std::uint64_t s, std::uint64_t e) const {
    const std::uint64_t from = std::max(s > kSegmentMargin ? s - kSegmentMargin : 0, history_start);
    const std::uint64_t end_with_margin =
        e > std::numeric_limits<std::uint64_t>::max() - kSegmentMargin ? std::numeric_limits<std::uint64_t>::max() : e + kSegmentMargin;
    const std::uint64_t to = std::min(end_with_margin, history_start + history.size());
    if (to <= from) return std::nullopt;
    SpeechSegment segment;
    segment.samples.assign(history.begin() + static_cast<std::ptrdiff_t>(from - history_start),
                           history.begin() + static_cast<std::ptrdiff_t>(to - history_start));
    segment.start_ms = s * 1000 / kSpeechSampleRate;  // relative until stamped
    segment.end_ms = e * 1000 / kSpeechSampleRate;
    return segment;
  }

  static std::uint64_t stamp(std::uint64_t relative_ms, std::int64_t origin) {
    const __int128 at = static_cast<__int128>(relative_ms) + origin;
    if (at < 0) return 0;
    if (at > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(at);
  }

  Status queue(SpeechSegment segment) {
    segment.start_ms = stamp(segment.start_ms, origin_ms);
    segment.end_ms = stamp(segment.end_ms, origin_ms);
    segment.stream_epoch = stream_epoch;
    segment.pieces = 1;
    segment.source = AudioSource::system;
    raise_to(in.progress->queued_through_ms, segment.end_ms);
    return in.queue->push(std::move(segment));
  }

  Status flush_and_reset() {
    // Speech still open is closed where the detector stands, its window counts turned into samples
    // for cut. This comes before the reset and before the caller raises stream_epoch, so that the
    // segment keeps its own stream's number and origin.
    if (detector.phase != SpeechPhase::idle && detector.started) {
      if (auto segment = cut(detector.speech_start * detector.window, detector.window_index * detector.window)) {
        TRY(queue(std::move(*segment)));
      }
    }
    reset_speech_detector(detector);
    history.clear();
    history_start = 0;
    fed = 0;
    in_speech = false;
    publish_speech_active(false);
    return {};
  }

  Status frame(const AudioFrame& frame) {
    if (frame.source != AudioSource::system) return fail("UNEXPECTED_AUDIO_SOURCE");
    if (frame.discontinuity) {
      TRY(flush_and_reset());
      ++stream_epoch;
    }
    // The capture time of sample 0, worked out anew for each frame so that stamps follow the
    // capture clock; fed must not yet include this frame. A frame at 5000 ms after 32000 samples
    // gives 3000, so speech at 1500 ms is stamped 4500.
    origin_ms = static_cast<std::int64_t>(frame.start_ns / 1'000'000) - static_cast<std::int64_t>(fed * 1000 / kSpeechSampleRate);
    fed += kFrameSamples;
    history.insert(history.end(), frame.samples.begin(), frame.samples.end());
    const auto events = TRY(detect_speech_windows(detector, frame.samples));
    std::vector<SpeechSegment> found;
    for (const SpeechEvent& event : events) {
      if (event.kind == SpeechEvent::Kind::start) {
        in_speech = true;
        speech_start = event.start;
      } else {
        in_speech = false;
        if (auto segment = cut(event.start, event.end)) found.push_back(std::move(*segment));
        drop_history_before(event.end);
      }
    }
    if (history.size() > kHistoryLimit) {
      std::uint64_t limit = fed - kHistoryLimit;
      // Open speech holds the trimming back, so the history may pass 45 s: with fed 800000 and
      // speech from 50000, the limit drops from 80000 to 46160.
      if (in_speech) limit = std::min(limit, speech_start > kSegmentMargin ? speech_start - kSegmentMargin : 0);
      drop_history_before(limit);
    }
    for (auto& segment : found) TRY(queue(std::move(segment)));
    // Comes after the queueing, so that whoever sees speech end finds its segment already counted
    // in queued_through_ms.
    publish_speech_active(in_speech);
    return {};
  }

  Status packet(const CapturedPacket& packet) {
    if (!previous_stream || *previous_stream != packet.stream_id) {
      if (previous_stream) TRY(flush_and_reset());
      ++stream_epoch;
    }
    const auto frames = TRY(assemble_audio_frames(assembler, packet));
    for (const AudioFrame& f : frames) TRY(frame(f));
    previous_stream = packet.stream_id;
    return {};
  }
};

Status segment_until_the_end(SegmenterInputs& in) {
  auto detector = TRY(in.load_detector ? in.load_detector() : load_speech_detector(in.model_path, 1));
  if (!in.events.blocking_send(WorkerReady{})) return fail("Listen stopped");
  Segmenter s{.in = in, .detector = std::move(detector)};
  // The flag is looked at only once a packet has come; a waiting thread is freed by the channel
  // closing, so a stopper must drop the sender too.
  while (auto packet = in.packets.blocking_receive()) {
    if (in.stop->load()) return {};
    TRY(s.packet(*packet));
  }
  return {};
}

}  // namespace

void run_voice_segmenter(SegmenterInputs inputs) {
  SpeechWorkerSlot slot;
  const Status outcome = segment_until_the_end(inputs);
  // Speech may have been open when the loop ended; without this the session would go on seeing it
  // as active.
  if (inputs.progress->speech_active.exchange(false)) inputs.progress->changed.notify_waiters();
  if (!outcome) (void)inputs.events.blocking_send(WorkerFailed{outcome.error()});
}

Result<WorkerThread> spawn_voice_segmenter_thread(const std::string& name, SegmenterInputs inputs) {
  return WorkerThread::start(name, [inputs = std::move(inputs)]() mutable { run_voice_segmenter(std::move(inputs)); });
}

}  // namespace tolvek::voice
