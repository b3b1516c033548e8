#pragma once
// A decoder thread on its own channels and queue, with a test transcriber or the real one, and
// transcribers that answer from a script, record what they were given or never answer.

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "voice/pipeline/decoder.hpp"

namespace tolvek::test {

struct DecoderRun {
  std::shared_ptr<voice::DecodeQueue> queue = std::make_shared<voice::DecodeQueue>();
  std::shared_ptr<voice::SpeechProgress> progress = std::make_shared<voice::SpeechProgress>();
  voice::SpeechStopFlag stop = voice::new_speech_stop_flag();
  std::optional<runtime::Receiver<voice::SpeechWorkerEvent>> events;
  voice::WorkerThread thread;

  DecoderRun(voice::Transcriber transcriber, runtime::Executor executor, voice::DecoderRetryPolicy policy,
             std::size_t event_room = 6) {
    auto [sender, receiver] = runtime::make_bounded_channel<voice::SpeechWorkerEvent>(event_room);
    events.emplace(std::move(receiver));
    voice::DecoderInputs inputs{.transcriber = std::move(transcriber), .queue = queue, .events = std::move(sender),
                                .progress = progress, .stop = stop, .executor = std::move(executor)};
    auto started = voice::WorkerThread::start("tolvek-voice-decoder", [inputs = std::move(inputs), policy]() mutable {
      voice::run_voice_decoder(std::move(inputs), policy);
    });
    EXPECT_TRUE(started) << started.error();
    if (started) thread = std::move(*started);
  }
  ~DecoderRun() {
    stop->store(true);
    if (events) events->close();
    (void)thread.join();
  }

  void push(std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t epoch, std::size_t samples = 1600) {
    voice::SpeechSegment s;
    s.samples.assign(samples, 0.25f);
    s.start_ms = start_ms;
    s.end_ms = end_ms;
    s.stream_epoch = epoch;
    ASSERT_TRUE(queue->push(std::move(s)));
  }

  // Events until `Finished` (included) or the channel's end.
  std::vector<voice::SpeechWorkerEvent> until_finished() {
    std::vector<voice::SpeechWorkerEvent> out;
    while (auto e = events->blocking_receive()) {
      out.push_back(std::move(*e));
      if (std::holds_alternative<voice::WorkerFinished>(out.back())) break;
    }
    return out;
  }
  std::optional<voice::SpeechWorkerEvent> next() { return events->blocking_receive(); }

  // Joins within a generous bound; false when the thread still ran after it (a hang), which is
  // then ended with the stop flag and a closed channel so that the test itself goes on.
  bool joins_within(std::chrono::seconds limit) {
    auto joined = std::async(std::launch::async, [this] { return thread.join(); });
    const bool in_time = joined.wait_for(limit) == std::future_status::ready;
    if (!in_time) {
      stop->store(true);
      events->close();
    }
    const bool panicked = joined.get();
    return in_time && !panicked;
  }
};

inline std::vector<std::string> kinds(const std::vector<voice::SpeechWorkerEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (std::holds_alternative<voice::WorkerReady>(e)) out.push_back("ready");
    if (const auto* t = std::get_if<voice::WorkerTranscribed>(&e)) out.push_back("text: " + t->text);
    if (const auto* f = std::get_if<voice::WorkerFailed>(&e)) out.push_back("failed: " + f->message);
    if (std::holds_alternative<voice::WorkerFinished>(e)) out.push_back("finished");
  }
  return out;
}

// Answers each call with the next outcome of the script (the last repeats), and records the files.
struct ScriptedTranscriber {
  std::mutex mutex;
  std::condition_variable called;
  std::deque<Result<std::string>> script;
  std::vector<base::Bytes> files;
  // When set, a call never answers until it is abandoned; `released` counts abandoned calls.
  bool hang = false;
  std::size_t released = 0;

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return files.size();
  }
  bool wait_for_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    return called.wait_for(lock, std::chrono::seconds(30), [&] { return files.size() >= n; });
  }
  std::size_t released_calls() {
    std::lock_guard lock(mutex);
    return released;
  }

  voice::Transcriber transcriber() {
    return std::make_shared<const std::function<voice::TranscriptionRequest(base::Bytes)>>(
        [this](base::Bytes wav) { return answer(std::move(wav)); });
  }

 private:
  struct Release {
    ScriptedTranscriber* owner;
    ~Release() {
      std::lock_guard lock(owner->mutex);
      ++owner->released;
    }
  };

  voice::TranscriptionRequest answer(base::Bytes wav) {
    Result<std::string> outcome = fail("no script");
    bool hangs = false;
    {
      std::lock_guard lock(mutex);
      files.push_back(std::move(wav));
      hangs = hang;
      if (!script.empty()) {
        outcome = script.front();
        if (script.size() > 1) script.pop_front();
      }
    }
    called.notify_all();
    if (hangs) {
      Release release{this};
      boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await never.async_wait(boost::asio::use_awaitable);
    }
    co_return outcome;
  }
};

}  // namespace tolvek::test
