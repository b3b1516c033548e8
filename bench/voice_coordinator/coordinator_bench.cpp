// The end of a question's turn to the first answer text at the page's channel: the coordinator on
// the system clock with a host that answers at once (the detection finds one question, the answer
// streams its first piece at once). The turn is committed with its quiet delay already passed, so
// the figure is our own time: the wake-up, the window, both requests, the scanner and the event.
// Goal: under 100 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "base/clock.hpp"
#include "runtime/task.hpp"
#include "voice/coordinator/listen_coordinator.hpp"

using namespace tolvek;

namespace {

// Shared by the host's callback, which sets `seen` on whatever thread the coordinator runs it, and
// the benchmark thread, which waits for it. The flag is needed beside the condition variable
// because the text may arrive before the wait begins, and a notification with no waiter is lost.
struct FirstText {
  std::mutex mutex;
  std::condition_variable arrived;
  bool seen = false;
};

// Builds a host whose callbacks finish without suspending, so no time spent in them hides the
// coordinator's own. Only the progress callback reports back; it holds its own reference to
// `first`, which therefore lives as long as the host does.
std::shared_ptr<voice::CoordinatorHost> instant_host(std::shared_ptr<FirstText> first) {
  auto host = std::make_shared<voice::CoordinatorHost>();
  host->session_id = "2f1e0c7a-3b4d-4c5e-8f60-718293a4b5c6";
  host->project_id = "project";
  host->clock = voice::system_listen_clock();
  host->await_rate_limit_slot = [](voice::VoiceWindow, voice::StopSignal&) -> boost::asio::awaitable<Status> {
    co_return Status{};
  };
  host->record_rate_limit_admission = [](voice::VoiceWindow) {};
  host->run_voice_cloud_action = [](records::ActionRequest request, voice::StopSignal&,
                                    voice::StreamDeltaHandler on_delta, std::optional<voice::AnswerContext>)
      -> boost::asio::awaitable<Result<records::ActionSnapshot>> {
    records::ActionSnapshot snapshot;
    snapshot.id = request.id;
    snapshot.status = records::ActionStatus::completed;
    // The request's kind picks the reply: a detection gets one question to answer, and any other
    // kind is treated as the answer request.
    if (request.kind == records::ActionKind::question_detection) {
      snapshot.result = R"({"decision":"answer","questions":[{"noteTitle":"Cache","question":"How would you design the cache?"}]})";
    } else {
      // The piece stops inside the JSON string, with no closing quote or brace, so answer text has
      // to be taken from an incomplete document. It is sent before the full result is returned.
      on_delta({std::string(R"({"answer":"Start with a write-through)"), false});
      snapshot.result = R"({"answer":"Start with a write-through cache."})";
    }
    co_return snapshot;
  };
  host->coordinator_status_update = [](std::optional<std::string>, std::string,
                                       std::optional<std::string>) -> boost::asio::awaitable<void> { co_return; };
  host->fail_listen_from_coordinator = [](std::string) -> boost::asio::awaitable<void> { co_return; };
  host->finish_listen_from_coordinator = []() -> boost::asio::awaitable<void> { co_return; };
  host->build_question_context = []() -> boost::asio::awaitable<Result<std::string>> { co_return std::string("ctx"); };
  host->build_answer_context = [](std::string, std::vector<records::SessionHistoryTurn>,
                                  bool) -> boost::asio::awaitable<Result<std::string>> { co_return std::string("ctx"); };
  host->read_answer = [](records::ActionSnapshot, const records::ModelVoiceQuestion&) -> Result<records::CaptureResult> {
    return records::CaptureResult{};
  };
  host->emit_voice_answer = [](const records::CaptureResult&, std::string_view) { return Status{}; };
  host->emit_voice_answer_progress = [first](std::string_view, std::string_view text) {
    // An empty update doesn't count as the first text, so it can't end the measurement early.
    if (!text.empty()) {
      std::lock_guard lock(first->mutex);
      first->seen = true;
      first->arrived.notify_all();
    }
    return Status{};
  };
  return host;
}

void BM_TurnEndToFirstAnswerText(benchmark::State& state) {
  // One runtime serves all iterations, which keeps the starting of its threads out of the figures.
  runtime::Runtime runtime(runtime::RuntimeOptions{.workers = 2, .blocking_threads = 1});
  for (auto _ : state) {
    auto first = std::make_shared<FirstText>();
    auto coordinator_state = std::make_shared<voice::CoordinatorState>();
    auto turn_signal = std::make_shared<runtime::Notify>();
    auto [finish_tx, finish_rx] = runtime::make_watch(false);
    auto coordinator = voice::start_listen_coordinator(runtime, instant_host(first), coordinator_state, turn_signal,
                                                       finish_rx);
    // Subtracted from the current counter below to backdate the turn: were the delay 500 ms, the
    // turn would be stamped 500 ms ago.
    const std::uint64_t quiet_ns = std::chrono::nanoseconds(voice::kTurnQuietDelay).count();
    // Taken before the commit is created, so the commit's own cost is part of the figure.
    const auto started = std::chrono::steady_clock::now();
    auto committing = voice::commit_coordinator_turn(*coordinator_state, *turn_signal, "How would you design the cache?",
                                                     records::TurnSource::system, 0, 2000,
                                                     base::performance_counter_now() - quiet_ns);
    if (!runtime::block_on(runtime, std::move(committing))) std::abort();
    {
      std::unique_lock lock(first->mutex);
      // The predicate returns at once if the text is already in and ignores spurious wake-ups.
      // After 30 seconds without text the process aborts rather than report a false time.
      if (!first->arrived.wait_for(lock, std::chrono::seconds(30), [&] { return first->seen; })) std::abort();
    }
    const auto ended = std::chrono::steady_clock::now();
    // Only this span is reported; building the host, starting the coordinator and stopping it stay
    // outside.
    state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
    // Stopped before the next iteration starts a coordinator with fresh state, so two never
    // overlap.
    coordinator->blocking_stop();
  }
}
// Manual time makes the library use the value set in each iteration instead of its own clock.
BENCHMARK(BM_TurnEndToFirstAnswerText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

