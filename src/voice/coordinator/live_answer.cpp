/*
 * Takes the questions of one detection and carries each in turn through admission, a cloud run,
 * delivery and bookkeeping before the next one starts. The loop in answer_detected_questions owns
 * that path, while the small helpers shape the request and report to the host. A question enters
 * the shared records only after its answer was delivered, so a failed one is not skipped if it is
 * detected again, and later questions of the batch see the earlier pairs in their history. A
 * result of `ended` makes the caller leave its task without marking the window as handled.
 */
#include "voice/coordinator/live_answer.hpp"

#include <optional>
#include <string>

#include "base/utf8.hpp"
#include "voice/coordinator/question_detection_retry.hpp"

namespace tolvek::voice {
namespace {

// The first `limit` characters of `text`.
std::string cut_chars(const std::string& text, std::size_t limit) {
  std::size_t pos = 0;
  std::size_t count = 0;
  // Steps by whole characters, not bytes, so the cut does not split a multi-byte sequence: "aéb"
  // with limit 2 moves pos 0, 1, 3 and yields "aé".
  while (pos < text.size() && count < limit) {
    (void)base::next_scalar_lossy(text, pos);
    ++count;
  }
  return text.substr(0, pos);
}

// `soft` decides whether the loop may go on to the next question outside a demo; otherwise `code`
// ends Listen.
struct QuestionFailure {
  std::string code;
  bool soft = false;
};

records::ActionRequest answer_request(const base::Uuid& id, const CoordinatorRun& run, const DetectionWindow& window,
                                      const base::Uuid& detection_id, std::uint64_t index, const std::string& context) {
  records::ActionRequest request;
  request.id = id;
  request.kind = records::ActionKind::live_answer;
  request.session_id = run.session_uuid;
  records::AudioInput audio;
  // The index counts positions in the detection's full list, so skipped repeats still take up a
  // number.
  audio.question = records::QuestionReference{detection_id, index};
  audio.context = context;
  audio.after_seq = window.after_seq;
  // One past the newest turn: newest_seq 7 gives 8, the same bound the detection request used.
  audio.through_seq = window.newest_seq + 1;
  request.audio = std::move(audio);
  return request;
}

boost::asio::awaitable<void> fail_listen(CoordinatorRun& run, std::string code) {
  auto failing = run.host->fail_listen_from_coordinator(std::move(code));
  co_await std::move(failing);
}

boost::asio::awaitable<void> finish_listen(CoordinatorRun& run) {
  auto finishing = run.host->finish_listen_from_coordinator();
  co_await std::move(finishing);
}

boost::asio::awaitable<void> set_status(CoordinatorRun& run, std::optional<std::string> error, std::string phase,
                                        std::optional<std::string> transcript) {
  auto updating = run.host->coordinator_status_update(std::move(error), std::move(phase), std::move(transcript));
  co_await std::move(updating);
}

}  // namespace

void remember_history_pair(std::vector<records::SessionHistoryTurn>& history, records::SessionHistoryTurn pair) {
  history.push_back(std::move(pair));
  // The size test must come first, since end() - 3 would lie before begin() in a shorter vector.
  // With four pairs only the oldest is erased.
  if (history.size() > kHistoryPairs) history.erase(history.begin(), history.end() - kHistoryPairs);
  for (auto& turn : history) {
    turn.question = cut_chars(turn.question, kHistoryQuestionChars);
    turn.answer = cut_chars(turn.answer, kHistoryAnswerChars);
  }
}

boost::asio::awaitable<AnsweringOutcome> answer_detected_questions(
    CoordinatorRun& run, const std::vector<records::ModelVoiceQuestion>& questions, const DetectionWindow& window,
    const base::Uuid& detection_id) {
  CoordinatorHost& host = *run.host;
  for (std::size_t index = 0; index < questions.size(); ++index) {
    records::ModelVoiceQuestion question = questions[index];
    // Looked up afresh for each question, because an earlier one of this batch may have just been
    // added to the answered list.
    auto checking = run.state->with_locked(
        [&question](const CoordinatorRecords& r) { return question_already_answered(r.answered, question.question); });
    if (co_await std::move(checking)) continue;

    auto admitting = host.await_rate_limit_slot(VoiceWindow::answer, run.stop);
    Status admitted = co_await std::move(admitting);
    if (!admitted) {
      // A refusal while the stop signal is up is an ordinary end and is not reported as a failure.
      if (!run.stop.borrow()) {
        auto failing = fail_listen(run, admitted.error());
        co_await std::move(failing);
      }
      co_return AnsweringOutcome::ended;
    }

    // The host may replace the question here; the status, the context and the delivery below then
    // use the replacement.
    if (run.demo && host.apply_demo_question) {
      auto demo_question = host.apply_demo_question(question);
      if (!demo_question) {
        auto step1 = fail_listen(run, demo_question.error());
        co_await std::move(step1);
        co_return AnsweringOutcome::ended;
      }
      question = std::move(*demo_question);
    }

    auto step2 = set_status(run, std::nullopt, "answering", question.question);
    co_await std::move(step2);

    // Copies the history under the lock, so the lock is not held while the context is being built.
    auto copying = run.state->with_locked([](const CoordinatorRecords& r) { return r.history; });
    std::vector<records::SessionHistoryTurn> history = co_await std::move(copying);
    auto building = host.build_answer_context(question.question, std::move(history), run.demo);
    Result<std::string> context = co_await std::move(building);
    if (!context) {
      auto step3 = fail_listen(run, context.error());
      co_await std::move(step3);
      co_return AnsweringOutcome::ended;
    }

    bool retry_used = false;
    std::optional<records::CaptureResult> answer;
    std::optional<QuestionFailure> failure;
    // Leaves with either `answer` or `failure` set. The one way round again is a single retry,
    // which needs a fresh slot and gets a new id.
    for (;;) {
      auto id = base::new_uuid_v4();
      if (!id) {
        failure = QuestionFailure{id.error(), false};
        break;
      }
      // The handler refers to this local, so it must not be called once the run has completed. A
      // retry starts with a new one.
      AnswerProgress progress;
      progress.note_title = question.note_title;
      progress.clock = host.clock.get();
      progress.emit = host.emit_voice_answer_progress;
      StreamDeltaHandler on_delta = [&progress](const StreamDelta& delta) { forward_answer_progress(progress, delta); };
      auto running = host.run_voice_cloud_action(answer_request(*id, run, window, detection_id, index, *context),
                                                 run.stop, std::move(on_delta),
                                                 AnswerContext{question.note_title, question.question});
      Result<records::ActionSnapshot> ran = co_await std::move(running);
      // Counted for each attempt, failed ones included, before the result is looked at.
      host.record_rate_limit_admission(VoiceWindow::answer);

      SortedRun sorted = sort_voice_run(std::move(ran));
      if (auto* snapshot = std::get_if<records::ActionSnapshot>(&sorted)) {
        Result<records::CaptureResult> read = host.read_answer(std::move(*snapshot), question);
        if (read)
          answer = std::move(*read);
        else
          failure = QuestionFailure{read.error(), false};
        break;
      }
      const RunFailure& failed = std::get<RunFailure>(sorted);
      if (failed.kind == FailureClass::retryable && !run.demo && !retry_used && !run.stop.borrow()) {
        retry_used = true;
        auto waiting = coordinator_retry_wait(failed.code, run.stop, *host.clock);
        RetryVerdict verdict = co_await std::move(waiting);
        if (verdict == RetryVerdict::stop) {
          failure = QuestionFailure{"ACTION_CANCELLED", false};
          break;
        }
        auto readmitting = host.await_rate_limit_slot(VoiceWindow::answer, run.stop);
        Status readmitted = co_await std::move(readmitting);
        if (!readmitted) {
          failure = QuestionFailure{readmitted.error(), false};
          break;
        }
        continue;
      }
      // Soft covers a retryable failure whose retry is already spent as well as the other kinds
      // that are not hard.
      failure = QuestionFailure{failed.code, failed.kind != FailureClass::hard};
      break;
    }

    // Comes before the failure and the delivery, so a stop also drops a finished answer without
    // sending or recording it.
    if (run.stop.borrow()) co_return AnsweringOutcome::ended;

    if (failure) {
      // A requested finish outranks the failure: Listen closes normally and the code is not
      // reported.
      if (run.finish.borrow()) {
        auto step4 = finish_listen(run);
        co_await std::move(step4);
        co_return AnsweringOutcome::ended;
      }
      if (!run.demo && failure->soft) {
        auto step5 = set_status(run, failure->code, "listening", question.question);
        co_await std::move(step5);
        continue;
      }
      auto step6 = fail_listen(run, failure->code);
      co_await std::move(step6);
      co_return AnsweringOutcome::ended;
    }

    // `answer` is set here, since the loop left no failure. Without an emitter the answer counts
    // as sent.
    Status sent = host.emit_voice_answer ? host.emit_voice_answer(*answer, question.question) : Status{};
    if (!sent) {
      if (run.finish.borrow()) {
        auto finishing = finish_listen(run);
        co_await std::move(finishing);
      }
      co_return AnsweringOutcome::ended;
    }
    // A demo ends with its first delivered answer, before any record is changed.
    if (run.demo) {
      auto step7 = finish_listen(run);
      co_await std::move(step7);
      co_return AnsweringOutcome::ended;
    }
    // Both records change under one lock. An answer without tasks still marks the question as
    // answered but adds no history pair.
    auto remembering = run.state->with_locked([&](CoordinatorRecords& r) {
      remember_answered_question(r.answered, question.question);
      if (!answer->tasks.empty())
        remember_history_pair(r.history, {answer->tasks.front().question, answer->tasks.front().answer});
    });
    co_await std::move(remembering);
    // Checked after delivery and recording, so a finish raised during the run lets this answer
    // through and drops the remaining questions.
    if (run.finish.borrow()) {
      auto step8 = finish_listen(run);
      co_await std::move(step8);
      co_return AnsweringOutcome::ended;
    }
    auto step9 = set_status(run, std::nullopt, "listening", std::string());
    co_await std::move(step9);
  }
  co_return AnsweringOutcome::done;
}

}  // namespace tolvek::voice
