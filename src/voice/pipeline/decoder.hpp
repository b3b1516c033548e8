#pragma once
// The decoder thread of a running Listen: it takes speech segments from the decode queue, has each
// transcribed by the platform as a WAV file, retries the failures that pass, cleans the text of
// non-speech tags, drops empty and looping transcripts, and hands every transcript to the pipeline
// task. One failure it cannot retry ends it with `Failed`; it always ends with `Finished`.

#include <memory>
#include <string>

#include "base/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "voice/pipeline/decode_queue.hpp"
#include "voice/pipeline/decoder_retry.hpp"
#include "voice/pipeline/segmenter.hpp"
#include "voice/pipeline/speech_workers.hpp"
#include "voice/pipeline/stoppable_transcription.hpp"

namespace tolvek::voice {

struct DecoderInputs {
  Transcriber transcriber;
  std::shared_ptr<DecodeQueue> queue;
  runtime::Sender<SpeechWorkerEvent> events;
  std::shared_ptr<SpeechProgress> progress;
  SpeechStopFlag stop;
  // Where the transcription requests run (the runtime's worker pool; never this thread's).
  runtime::Executor executor;
};

// The thread body with the given retry steps.
void run_voice_decoder(DecoderInputs inputs, DecoderRetryPolicy policy);
// The thread body with the program's retry steps (500 ms, 120 s).
void decoder_thread_entry(DecoderInputs inputs);

// Starts `decoder_thread_entry` under `name`; fails with the system's reason.
Result<WorkerThread> spawn_voice_decoder_thread(const std::string& name, DecoderInputs inputs);

}  // namespace tolvek::voice
