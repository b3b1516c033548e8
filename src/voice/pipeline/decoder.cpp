/*
 * Runs the decoder thread: it announces itself, then loops over popping a segment, encoding it,
 * transcribing it with retries and cleaning the text. An Ending travels back from the loop to
 * run_voice_decoder, which turns an error into WorkerFailed and sends WorkerFinished after either
 * kind of ending. The shared stop flag is looked at between segments and during retry waits.
 */
#include "voice/pipeline/decoder.hpp"

#include <algorithm>
#include <thread>

#include "base/clock.hpp"
#include "voice/pipeline/transcript_cleaning.hpp"
#include "voice/pipeline/wav.hpp"

namespace tolvek::voice {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kRetrySlice{50};

// Why the thread ends: quietly (nothing more to say) or with the text of `Failed`.
using Ending = Status;
Ending quietly() { return {}; }

// Sleeps until `delay` has passed, looking at the stop flag every 50 ms; false once it is set.
bool wait_unless_stopped(const SpeechStopFlag& stop, Clock::duration delay) {
  const auto deadline = Clock::now() + delay;
  for (;;) {
    if (stop->load()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    // Short slices keep a stop from waiting out the whole delay: 500 ms is slept in about ten of
    // them, and the last is cut to the time left.
    std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kRetrySlice));
  }
}

// The segment's text, or how the thread ends instead.
std::variant<std::string, Ending> transcribe(DecoderInputs& in, const base::Bytes& wav,
                                             const DecoderRetryPolicy& policy) {
  // Lives for one segment, so failures of one segment never use up the retries of the next.
  SegmentRetryState retry;
  for (;;) {
    auto outcome = cloud_transcription_worker_main(in.executor, (*in.transcriber)(wav), in.stop);
    if (outcome) return std::move(*outcome);
    const FailureAnswer answer = answer_transcription_failure(retry, outcome.error(), Clock::now(), policy);
    if (std::holds_alternative<EndQuietly>(answer)) return quietly();
    if (const auto* give_up = std::get_if<GiveUp>(&answer)) return Ending(fail(give_up->code));
    if (!wait_unless_stopped(in.stop, std::get<RetryAfter>(answer).delay)) return quietly();
  }
}

Ending decode_until_the_end(DecoderInputs& in, const DecoderRetryPolicy& policy) {
  if (!in.events.blocking_send(WorkerReady{})) return fail("Voice Assistant stopped");
  for (;;) {
    auto segment = pop_speech_segment(*in.queue, *in.stop);
    // The flag may be set just after pop has handed out a segment; that segment is then dropped
    // without a request.
    if (!segment || in.stop->load()) return quietly();
    auto wav = TRY(encode_wav(segment->samples));
    // Taken before the first attempt, so time measured from here includes the retries and their
    // waits.
    const std::uint64_t requested_at = base::performance_counter_now();
    auto transcribed = transcribe(in, wav, policy);
    if (auto* ending = std::get_if<Ending>(&transcribed)) return std::move(*ending);
    if (auto text = clean_transcript(std::get<std::string>(transcribed))) {
      WorkerTranscribed event{.text = std::move(*text), .requested_at = requested_at, .start_ms = segment->start_ms,
                              .end_ms = segment->end_ms, .source = segment->source};
      // A refused event means there is no one left to report to, so the thread ends without an
      // error.
      if (!in.events.blocking_send(std::move(event))) return quietly();
    } else {
      // A dropped transcript sends no WorkerTranscribed, so the progress is moved past the segment
      // here and the waiters are told.
      raise_to(in.progress->transcribed_through_ms, segment->end_ms);
      in.progress->changed.notify_waiters();
    }
  }
}

}  // namespace

void run_voice_decoder(DecoderInputs inputs, DecoderRetryPolicy policy) {
  SpeechWorkerSlot slot;
  const Ending ending = decode_until_the_end(inputs, policy);
  if (!ending) (void)inputs.events.blocking_send(WorkerFailed{ending.error()});
  (void)inputs.events.blocking_send(WorkerFinished{});
}

void decoder_thread_entry(DecoderInputs inputs) { run_voice_decoder(std::move(inputs), DecoderRetryPolicy{}); }

Result<WorkerThread> spawn_voice_decoder_thread(const std::string& name, DecoderInputs inputs) {
  // The lambda is mutable so that the body can move the inputs out of the closure; the captured
  // copy would otherwise be const.
  return WorkerThread::start(name, [inputs = std::move(inputs)]() mutable { decoder_thread_entry(std::move(inputs)); });
}

}  // namespace tolvek::voice
