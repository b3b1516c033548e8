#pragma once
// The fake platform's answers to Listen's voice actions: a "question_detection" takes the next
// scripted decision (or "none" when the script is spent), a "live_answer" answers the question it
// names ("Answer <n> for <detection id>", or a text the test sets), streamed as one delta and completed. Installed as the
// platform's action answerer; other kinds complete with the platform's usual result.

#include <boost/json/object.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

class FakeVoiceAnswers {
 public:
  // Decisions in the model's form, for example {"decision":"none","questions":[]}.
  void push_decision(std::string decision_json);
  // The next voice action started stays "running" (its stream ends after its first event) until the
  // test settles it.
  void hold_next_start();
  // Live answers say this text instead of naming the question they answer.
  void set_answer_text(std::string text);
  // Live answers stream slowly from now on: their result in `pieces` deltas, `gap` apart, then
  // "completed"; the platform settles the action when its stream would have ended, whether or not
  // anybody still reads the stream (zero pieces: at once, in one delta).
  void set_answer_pace(std::chrono::milliseconds gap, std::size_t pieces);
  struct Pace {
    std::chrono::milliseconds gap{0};
    std::size_t pieces = 0;
  };
  Pace answer_pace() const;
  // Live answers started from now on stream the first half of their text and then hold the rest
  // back, running on the platform, until release_answers(): then the rest and "completed" go out and
  // the platform settles them, whether or not anybody still reads the stream.
  void hold_answers();
  void release_answers();
  // For the installed answerer: whether answers are held now, and the release of one it holds.
  bool holding_answers() const;
  void keep_held(std::function<void()> release);
  // Whether the request is a live answer.
  static bool is_answer(const boost::json::object& request);
  bool take_hold();
  // The result a voice action completes with; none for another kind.
  std::optional<std::string> result_for(const boost::json::object& request);
  // The voice action starts seen, in order.
  void record(const boost::json::object& request);
  std::vector<boost::json::object> requests() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> decisions_;
  int holds_ = 0;
  std::optional<std::string> answer_text_;
  Pace pace_;
  bool hold_answers_ = false;
  std::vector<std::function<void()>> held_;
  std::vector<boost::json::object> requests_;
};

// Makes `answers` answer the platform's voice actions from now on.
void install_fake_voice_answers(FakePlatform& platform, std::shared_ptr<FakeVoiceAnswers> answers);

}  // namespace tolvek::test
