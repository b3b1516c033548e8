/*
 * Turns each action start on the fake platform into a scripted event stream. The installed
 * answerer first checks for a held start, then takes a result from the shared FakeVoiceAnswers,
 * and then sends it held half way, paced, or all at once. Tests set the script from their own
 * thread while requests are answered, so the state sits behind one mutex that each method takes
 * for itself. Except for a held start, the answerer also settles the action on the platform, or
 * arranges for that to happen later.
 */
#include "support/fake_platform/fake_platform_voice_actions.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace tolvek::test {

namespace bj = boost::json;

void FakeVoiceAnswers::push_decision(std::string decision_json) {
  std::lock_guard lock(mutex_);
  decisions_.push_back(std::move(decision_json));
}

// Calls add up: two of them hold the next two starts.
void FakeVoiceAnswers::hold_next_start() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

// Test and decrement share one lock, so two starts arriving together cannot both use up the same
// hold.
bool FakeVoiceAnswers::take_hold() {
  std::lock_guard lock(mutex_);
  if (holds_ == 0) return false;
  --holds_;
  return true;
}

void FakeVoiceAnswers::set_answer_pace(std::chrono::milliseconds gap, std::size_t pieces) {
  std::lock_guard lock(mutex_);
  // Gap and piece count are replaced together and read together as one copy, so an answer never
  // mixes an old gap with a new count.
  pace_ = Pace{gap, pieces};
}

FakeVoiceAnswers::Pace FakeVoiceAnswers::answer_pace() const {
  std::lock_guard lock(mutex_);
  return pace_;
}

void FakeVoiceAnswers::hold_answers() {
  std::lock_guard lock(mutex_);
  hold_answers_ = true;
}

bool FakeVoiceAnswers::holding_answers() const {
  std::lock_guard lock(mutex_);
  return hold_answers_;
}

void FakeVoiceAnswers::keep_held(std::function<void()> release) {
  std::lock_guard lock(mutex_);
  held_.push_back(std::move(release));
}

// The callbacks are moved out under the lock and run after it, in the order they were kept. They
// call into the platform and push to streams, and one that came back to this object would deadlock
// if the mutex were still held. The flag is cleared in the same step, so later answers are no
// longer held.
void FakeVoiceAnswers::release_answers() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    hold_answers_ = false;
    held.swap(held_);
  }
  for (auto& release : held) release();
}

bool FakeVoiceAnswers::is_answer(const bj::object& request) {
  const bj::value* kind = request.if_contains("kind");
  return kind && kind->is_string() && kind->get_string() == "live_answer";
}

void FakeVoiceAnswers::set_answer_text(std::string text) {
  std::lock_guard lock(mutex_);
  answer_text_ = std::move(text);
}

// Recording the request and taking its decision happen under one lock, so the nth recorded
// detection got the nth decision. Other kinds return nullopt and leave no record.
std::optional<std::string> FakeVoiceAnswers::result_for(const bj::object& request) {
  const bj::value* kind = request.if_contains("kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (kind->get_string() == "question_detection") {
    requests_.push_back(request);
    if (decisions_.empty()) return std::string(R"({"decision":"none","questions":[]})");
    std::string decision = std::move(decisions_.front());
    decisions_.pop_front();
    return decision;
  }
  if (kind->get_string() == "live_answer") {
    requests_.push_back(request);
    const bj::value* audio = request.if_contains("audio");
    // Each level is checked before it is opened; whatever is missing or of another type keeps its
    // default, so a request without a question gets "Answer 0 for ?".
    const bj::value* question = audio && audio->is_object() ? audio->as_object().if_contains("question") : nullptr;
    std::string detection = "?";
    std::uint64_t index = 0;
    if (question && question->is_object()) {
      if (const auto* id = question->as_object().if_contains("action_id"); id && id->is_string())
        detection = std::string(id->get_string());
      if (const auto* n = question->as_object().if_contains("index"); n && n->is_number())
        index = n->to_number<std::uint64_t>();
    }
    if (answer_text_) return bj::serialize(bj::object{{"answer", *answer_text_}});
    return bj::serialize(bj::object{{"answer", fmt::format("Answer {} for {}", index, detection)}});
  }
  return std::nullopt;
}

void FakeVoiceAnswers::record(const bj::object& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

std::vector<bj::object> FakeVoiceAnswers::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void install_fake_voice_answers(FakePlatform& platform, std::shared_ptr<FakeVoiceAnswers> answers) {
  // The answerer shares ownership of `answers` but holds the platform by reference, so the
  // platform must outlive it and the release callbacks made below.
  platform.set_action_answerer([&platform, answers](const RecordedRequest& request, const std::string& id) {
    boost::system::error_code ec;
    bj::value body = bj::parse(request.body, ec);
    // The hold is checked before result_for(), so a held start is recorded without using up a
    // scripted decision.
    if (answers->take_hold()) {
      if (!ec && body.is_object()) answers->record(body.as_object());
      return sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}}))});
    }
    std::optional<std::string> result;
    if (!ec && body.is_object()) result = answers->result_for(body.as_object());
    if (!result) result = "fake answer";
    // The same object is settled on the platform and sent as the last event, so both report the
    // same outcome.
    bj::object completed{{"id", id},
                         {"status", "completed"},
                         {"result", *result},
                         {"error_code", nullptr},
                         {"source", bj::object{{"provider", "openai"}, {"model", "fake-model"}}},
                         {"expires_at", "2099-01-01T00:00:00Z"}};
    const bool answer = !ec && body.is_object() && FakeVoiceAnswers::is_answer(body.as_object());
    if (answer && answers->holding_answers()) {
      // The split counts bytes of the serialized result, not of the answer text: {"answer":"Answer
      // 1 for d1"} has 28 bytes, so the first delta is {"answer":"Ans and the other 14 bytes wait.
      const std::string first = result->substr(0, result->size() / 2);
      const std::string rest = result->substr(first.size());
      ScriptedAnswer held = sse_answer(
          {FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
           FakePlatform::sse_event("delta", bj::serialize(bj::object{{"text", first}, {"reset", false}}))});
      held.stream = std::make_shared<BodyStream>();
      // The callback owns a share of the stream, which keeps it alive until the release. It
      // settles the action before pushing "completed", so a client that reads this event finds the
      // action already settled.
      answers->keep_held([&platform, stream = held.stream, id, completed, rest] {
        (void)platform.settle_running_action(id, completed);
        stream->push(FakePlatform::sse_event("delta", bj::serialize(bj::object{{"text", rest}, {"reset", false}})));
        stream->push(FakePlatform::sse_event("completed", bj::serialize(completed)));
        stream->end();
      });
      return held;
    }
    const FakeVoiceAnswers::Pace pace = answers->answer_pace();
    if (pace.pieces > 0 && answer) {
      std::vector<std::string> events{FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}}))};
      // Rounded up, so `pieces` is an upper limit: 28 bytes in 5 pieces give a size of 6 and
      // deltas of 6, 6, 6, 6 and 4, while 20 pieces give a size of 2 and just 14 deltas.
      const std::size_t size = (result->size() + pace.pieces - 1) / pace.pieces;
      for (std::size_t at = 0; at < result->size(); at += size)
        events.push_back(FakePlatform::sse_event(
            "delta", bj::serialize(bj::object{{"text", result->substr(at, size)}, {"reset", false}})));
      // With 5 deltas this is the seventh event, so the settling below is set 8 gaps from now.
      events.push_back(FakePlatform::sse_event("completed", bj::serialize(completed)));
      // Settled on the platform just after its last event would have gone out, read or not.
      platform.settle_action_at(id, completed,
                                std::chrono::steady_clock::now() + pace.gap * static_cast<int>(events.size() + 1));
      return sse_answer(std::move(events), pace.gap);
    }
    (void)platform.settle_running_action(id, completed);
    return sse_answer({FakePlatform::sse_event("action", bj::serialize(bj::object{{"id", id}})),
                       FakePlatform::sse_event("delta", bj::serialize(bj::object{{"text", *result}, {"reset", false}})),
                       FakePlatform::sse_event("completed", bj::serialize(completed))});
  });
}

}  // namespace tolvek::test
