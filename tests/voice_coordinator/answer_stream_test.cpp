// The answer stream: how a settled snapshot reads, the "answer" text read out of a model output that
// is still arriving (on every byte split of answers with escapes, emoji and CJK), and the progress
// throttle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "voice_session/fake_listen_clock.hpp"
#include "voice/coordinator/answer_stream.hpp"

namespace tolvek::voice {
namespace {

using namespace std::chrono_literals;
using records::ActionSnapshot;
using records::ActionStatus;

ActionSnapshot snapshot(ActionStatus status, std::optional<std::string> result, std::optional<std::string> code) {
  ActionSnapshot s;
  s.status = status;
  s.result = std::move(result);
  s.error_code = std::move(code);
  return s;
}

// "ready", or "unavailable:<code>" / "pending:<code>".
std::string read(const AnswerSnapshotOutcome& outcome) {
  if (std::holds_alternative<AnswerReady>(outcome)) return "ready";
  if (const auto* gone = std::get_if<AnswerUnavailable>(&outcome)) return "unavailable:" + gone->code;
  return "pending:" + std::get<AnswerNotCompleted>(outcome).code;
}

// The rules behind the table: a completed action with a result is ready even when it carries an
// error code. Completed without a result is unavailable, under its own code or RESULT_EXPIRED.
// Otherwise only the exact code ACTION_NOT_ADMITTED means unavailable; the case with a trailing
// underscore guards against matching by prefix. The rest is pending, with CLOUD_ACTION_PENDING
// where there is no code.
TEST(AnswerSnapshot, SortsEveryCombinationOfCodeStatusAndResult) {
  struct Case {
    ActionStatus status;
    std::optional<std::string> result;
    std::optional<std::string> code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {ActionStatus::running, std::nullopt, std::nullopt, "pending:CLOUD_ACTION_PENDING"},
      {ActionStatus::completed, std::nullopt, std::nullopt, "unavailable:RESULT_EXPIRED"},
      {ActionStatus::completed, "{}", std::nullopt, "ready"},
      {ActionStatus::completed, "{}", "PROVIDER_ERROR", "ready"},
      {ActionStatus::completed, std::nullopt, "RESULT_GONE", "unavailable:RESULT_GONE"},
      {ActionStatus::failed, std::nullopt, "ACTION_NOT_ADMITTED", "unavailable:ACTION_NOT_ADMITTED"},
      {ActionStatus::cancelled, std::nullopt, "ACTION_NOT_ADMITTED", "unavailable:ACTION_NOT_ADMITTED"},
      {ActionStatus::failed, std::nullopt, "ACTION_NOT_ADMITTED_", "pending:ACTION_NOT_ADMITTED_"},
      {ActionStatus::failed, std::nullopt, "PROVIDER_UNAVAILABLE", "pending:PROVIDER_UNAVAILABLE"},
      {ActionStatus::interrupted, std::nullopt, std::nullopt, "pending:CLOUD_ACTION_PENDING"},
  };
  for (const Case& c : cases) EXPECT_EQ(read(start_answer_stream(snapshot(c.status, c.result, c.code))), c.expected);
  auto ready = start_answer_stream(snapshot(ActionStatus::completed, "{\"answer\":\"x\"}", "CODE"));
  EXPECT_EQ(std::get<AnswerReady>(ready).snapshot.error_code, "CODE");  // handed on unchanged
}

// No value and an empty text are different answers: nothing is returned until the opening quote of
// the member's string has arrived, and from then on the text decoded so far, even if that is
// empty. Decoding stops at the closing quote or at the first escape that is broken or incomplete,
// and keeps what came before it.
TEST(AnswerScanner, ReadsTheFirstAnswerMemberAsFarAsItHasArrived) {
  struct Case {
    std::string output;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"{\"title\":\"x\"}", std::nullopt},
      {"{\"answer\"", std::nullopt},
      {"{\"answer\":", std::nullopt},
      {"{\"answer\": 5}", std::nullopt},
      {"{\"answer\":\"", ""},
      {"{\"answer\":\"Hello wor", "Hello wor"},
      {"{\"answer\":\"done\",\"more\":1}", "done"},
      {"{\"answer\" \n\t:\r\n \"spaced\"", "spaced"},
      {"{\"answer\"\u00a0:\u3000\"unicode space\"", "unicode space"},
      {"{\"answer\":\"ends in \\", "ends in "},
      {"{\"answer\":\"q\\\"b\\\\s\\/ \\b\\f\\n\\r\\t\"", "q\"b\\s/ \b\f\n\r\t"},
      {"{\"answer\":\"bad \\x escape\"", "bad "},
      {"{\"answer\":\"\\u00e9\\u4e2d\"", "\u00e9\u4e2d"},
      {"{\"answer\":\"short \\u12\"", "short "},
      {"{\"answer\":\"bad \\u12G4\"", "bad "},
      {"{\"answer\":\"pair \\ud83d\\ude00!\"", "pair \U0001F600!"},
      {"{\"answer\":\"lone low \\ude00 x\"", "lone low "},
      {"{\"answer\":\"lone high \\ud83d x\"", "lone high "},
      {"{\"answer\":\"high then bmp \\ud83d\\u0041\"", "high then bmp "},
      {"{\"answer\":\"raw \t tab\"", "raw \t tab"},
      // The first "answer" is a value, not a member name: nothing, even with the member after it.
      {"{\"kind\":\"answer\",\"answer\":\"later\"}", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_stream_events(c.output), c.expected) << c.output;
}

TEST(AnswerScanner, NeverShowsHalfACharacterOrHalfAnEscapeAtAnySplit) {
  // The second answer holds its characters as raw UTF-8, so cuts fall inside sequences of two to
  // four bytes; the others mix in escapes, where cuts fall between the backslash and the last
  // digit. The thumb and its skin tone are two code points, so a cut between them may rightly show
  // the plain thumb.
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"{\"noteTitle\":\"t\",\"answer\":\"Line one\\nQuote \\\"x\\\" \\u00e9 \\ud83d\\ude80 end\"}",
       "Line one\nQuote \"x\" \u00e9 \U0001F680 end"},
      {"{\"answer\":\"\u4f60\u597d\uff0c\u4e16\u754c \U0001F600\U0001F44D\U0001F3FD caf\u00e9\"}",
       "\u4f60\u597d\uff0c\u4e16\u754c \U0001F600\U0001F44D\U0001F3FD caf\u00e9"},
      {"{\"answer\":\"tab\\tslash\\/back\\\\ \\u4e2d\\u6587\"}", "tab\tslash/back\\ \u4e2d\u6587"},
  };
  for (const auto& [output, full] : answers) {
    std::string previous;
    // The cut runs up to and including the full size, so the last round sees the whole output and
    // `previous` can be compared with the finished answer below.
    for (std::size_t cut = 0; cut <= output.size(); ++cut) {
      // An answer that has not begun counts as empty here, which lets the same checks hold from
      // the first byte on.
      const std::string text = answer_stream_events(std::string_view(output).substr(0, cut)).value_or("");
      ASSERT_TRUE(base::is_valid_utf8(text)) << "cut " << cut;
      // What shows is always a beginning of the finished answer, and it only grows.
      ASSERT_EQ(full.compare(0, text.size(), text), 0) << "cut " << cut << ": " << text;
      ASSERT_GE(text.size(), previous.size()) << "cut " << cut;
      previous = text;
    }
    EXPECT_EQ(previous, full);
  }
}

// progress_ carries the state from one delta to the next, so the order of calls within a test
// matters. Time moves only when a test advances clock_, and the emitter records each text that
// gets past the throttle. progress_ points at clock_, which is declared first and so outlives it.
class Progress : public testing::Test {
 protected:
  Progress() {
    progress_.note_title = "Note";
    progress_.clock = &clock_;
    progress_.emit = [this](std::string_view title, std::string_view text) {
      EXPECT_EQ(title, "Note");
      sent_.emplace_back(text);
      return Status{};
    };
  }
  void delta(std::string text, bool reset = false) { forward_answer_progress(progress_, {std::move(text), reset}); }

  test::FakeListenClock clock_;
  AnswerProgress progress_;
  std::vector<std::string> sent_;
};

// On the fake clock, "He" goes out at 0 ms, the delta at 10 ms is held back, and the one at 60 ms
// sends "Hello there": text that was held back is kept and goes out with the next send.
TEST_F(Progress, SendsAtMostEvery50MsAndOnlyChangedText) {
  delta("{\"answer\":\"He");  // the first extraction always sends
  clock_.advance(10ms);
  delta("llo");  // held back by the throttle
  EXPECT_EQ(sent_, (std::vector<std::string>{"He"}));
  clock_.advance(50ms);
  delta(" there");
  EXPECT_EQ(sent_, (std::vector<std::string>{"He", "Hello there"}));
  // At 120 ms the throttle would let a send through, so only the unchanged text can be what stops
  // it: the delta merely closes the string and starts another member.
  clock_.advance(60ms);
  delta("\",\"noteTitle\":\"x");  // the answer text is unchanged: nothing goes out
  EXPECT_EQ(sent_.size(), 2u);
  forward_answer_progress(progress_, {std::nullopt, true});  // a notice carries nothing
  EXPECT_EQ(sent_.size(), 2u);
  clock_.advance(10ms);
  // The reset also drops the output gathered so far. Were this delta appended to it, the first
  // answer member would still read "Hello there".
  delta("{\"answer\":\"New", true);  // a reset passes the throttle
  EXPECT_EQ(sent_.back(), "New");
  // Only 10 ms have passed since "New" was sent, so without the reset the throttle would hold the
  // next delta back.
  clock_.advance(10ms);
  delta("{\"other\":1", true);  // a restart without an answer yet shows the empty text
  EXPECT_EQ(sent_.back(), "");
}

// The output has no answer member yet, but nothing has been sent before either, so the empty text
// counts as the first one and goes out.
TEST_F(Progress, TheFirstExtractionSendsEvenAnEmptyText) {
  delta("{\"noteTitle\":\"t\"");
  EXPECT_EQ(sent_, (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace tolvek::voice
