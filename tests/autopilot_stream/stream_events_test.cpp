/*
 * Feeds streamed events to the parser one at a time and checks the text each yields, the errors,
 * and the document assembled at the end. CaptureStreamState carries the collected text, the kept
 * document and the completion flag from one event to the next, so the events must go through the
 * same state in order before finish_stream_response is called. Each API style has a test for its
 * own event names. The last two tests cover reading the answer back out of a whole document and
 * the rule that a refused event changes nothing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autopilot/capture_stream/stream_events.hpp"
#include "json/value_reader.hpp"
#include "json_text.hpp"

namespace tolvek::autopilot {
namespace {

using tolvek::test::j;

// What one whole stream produced. After a failure the document stays empty, because the stream is
// not finished then.
struct Run {
  std::vector<std::string> deltas;  // "-" for an event without text
  std::string error;                // the first failure
  std::string document;             // the finished document, or the finish failure
};

// Plays the events through a fresh state and stops at the first one refused; the deltas gathered
// before it are kept, so a test can see how far the stream got.
Run run(ApiStyle style, const std::vector<std::string>& events) {
  Run out;
  CaptureStreamState state;
  for (const auto& e : events) {
    auto r = parse_stream_event(state, style, j(e));
    if (!r) {
      out.error = r.error();
      return out;
    }
    // The result wraps an optional text: the outer layer is success, the inner one says whether
    // the event had text. "-" keeps "no text" apart from an empty text, which is recorded as "".
    out.deltas.push_back(*r ? **r : "-");
  }
  // Finishing can fail too, when the stream ended without a completion. The "ERR " prefix lets one
  // field hold either outcome.
  auto done = finish_stream_response(state, style);
  out.document = done ? *done : "ERR " + done.error();
  return out;
}

using V = std::vector<std::string>;

TEST(StreamEvents, ChatCompletionsVocabulary) {
  // finish "stop", then a usage chunk with empty choices: that chunk is the kept document
  auto ok = run(ApiStyle::chat_completions,
                {R"({"choices":[{"delta":{"content":""}}]})", R"({"choices":[{"delta":{"content":"Hi"}}]})",
                 R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
                 R"({"id":"x","choices":[],"usage":{"total_tokens":5},"model":"m"})"});
  // An empty content string still counts as text and gives "", while the chunks without content
  // give "-".
  EXPECT_EQ(ok.deltas, (V{"", "Hi", "-", "-"}));
  // The kept chunk's empty choices are replaced in place by one message with the collected text;
  // id, usage and model keep their values and positions.
  EXPECT_EQ(ok.document, R"({"id":"x","choices":[{"message":{"content":"Hi"}}],"usage":{"total_tokens":5},"model":"m"})");

  // The mere presence of an error member fails the stream, even when its value is null.
  EXPECT_EQ(run(ApiStyle::chat_completions, {R"({"error":null})"}).error, "Capture generation failed or was incomplete");
  EXPECT_EQ(run(ApiStyle::chat_completions, {R"({"type":"response.incomplete"})"}).error,
            "Capture generation failed or was incomplete");
  // A finish reason other than "stop" is an error that names the reason, since the answer was cut
  // off.
  auto length = run(ApiStyle::chat_completions, {R"({"choices":[{"delta":{"content":"A"}}]})",
                                                 R"({"choices":[{"delta":{"content":"B"},"finish_reason":"length"}]})"});
  EXPECT_EQ(length.error, "Capture generation stopped: length");
  EXPECT_EQ(length.deltas, V{"A"});  // the refused chunk's content is not taken
  // Text alone is not enough: without a finish reason the collected "A" is not returned as an
  // answer.
  EXPECT_EQ(run(ApiStyle::chat_completions, {R"({"choices":[{"delta":{"content":"A"}}]})"}).document,
            "ERR Capture response stream ended before completion");
  // a numeric type is the empty type: a plain chunk
  EXPECT_EQ(run(ApiStyle::chat_completions,
                {R"({"type":7,"choices":[{"delta":{"content":"A"},"finish_reason":"stop"}]})"})
                .document,
            R"({"choices":[{"message":{"content":"A"}}]})");
  // a usage of null keeps nothing; text after the completion is still taken
  auto after = run(ApiStyle::chat_completions, {R"({"usage":null,"choices":[{"delta":{},"finish_reason":"stop"}]})",
                                                R"({"choices":[{"delta":{"content":"late"}}]})"});
  // With no usage chunk kept, the document is built from nothing but the text, so choices is its
  // only member.
  EXPECT_EQ(after.document, R"({"choices":[{"message":{"content":"late"}}]})");
}

TEST(StreamEvents, ResponsesVocabulary) {
  auto ok = run(ApiStyle::responses, {R"({"type":"response.created","response":{"id":"r"}})",
                                      R"({"type":"response.output_text.delta","delta":"A"})",
                                      R"({"type":"response.output_text.delta","delta":5})",
                                      R"({"type":"response.completed","response":{"id":"r","output_text":"old","usage":{"total_tokens":3}}})"});
  // A delta that is a number yields no text, but does not fail the stream either.
  EXPECT_EQ(ok.deltas, (V{"-", "A", "-", "-"}));
  // The text gathered from the deltas wins over the output_text in the completed response: "old"
  // becomes "A", at the same position.
  EXPECT_EQ(ok.document, R"({"id":"r","output_text":"A","usage":{"total_tokens":3}})");
  // A completion without a response object still completes; the result is an object with the
  // collected text, here empty.
  EXPECT_EQ(run(ApiStyle::responses, {R"({"type":"response.completed"})"}).document, R"({"output_text":""})");
  EXPECT_EQ(run(ApiStyle::responses, {R"({"type":"response.output_text.delta","delta":"A"})"}).document,
            "ERR Capture response stream ended before completion");
  // Failure names are recognised whatever the style in use: interaction.failed is refused in a
  // responses stream too.
  for (const char* type : {"error", "response.failed", "response.incomplete", "interaction.failed"})
    EXPECT_EQ(run(ApiStyle::responses, {std::string(R"({"type":")") + type + R"("})"}).error,
              "Capture generation failed or was incomplete");
  // "event_type" names the event when "type" is missing, not when it is of the wrong kind
  EXPECT_EQ(run(ApiStyle::responses, {R"({"event_type":"response.output_text.delta","delta":"B"})"}).deltas, V{"B"});
  // A type that is present but not a string hides event_type, so the event has no known name and
  // its delta is ignored.
  EXPECT_EQ(run(ApiStyle::responses, {R"({"type":1,"event_type":"response.output_text.delta","delta":"B"})"}).deltas,
            V{"-"});
}

TEST(StreamEvents, InteractionsVocabulary) {
  auto ok = run(ApiStyle::gemini_interactions,
                {R"({"event_type":"interaction.created","interaction":{"id":"i"}})",
                 R"({"event_type":"step.delta","delta":{"type":"text","text":"A"}})",
                 R"({"event_type":"step.delta","delta":{"type":"thought_summary","text":"no"}})",
                 R"({"event_type":"interaction.completed","interaction":{"id":"i","status":"completed","usage":{"total_tokens":2}}})"});
  // Only a delta of type "text" counts. The thought summary has a text member as well, and taking
  // it would mix the model's reasoning into the answer.
  EXPECT_EQ(ok.deltas, (V{"-", "A", "-", "-"}));
  // The completed interaction has no steps of its own here, so the text is added as a single
  // model_output step, the shape that extract_response_text reads for this style.
  EXPECT_EQ(ok.document,
            R"({"id":"i","status":"completed","usage":{"total_tokens":2},"steps":[{"type":"model_output","content":[{"type":"text","text":"A"}]}]})");
  // The event's name does not suffice; the interaction inside must have the status "completed". A
  // missing interaction is refused in the same way.
  EXPECT_EQ(run(ApiStyle::gemini_interactions, {R"({"event_type":"interaction.completed","interaction":{"status":"failed"}})"}).error,
            "Capture interaction did not complete");
  EXPECT_EQ(run(ApiStyle::gemini_interactions, {R"({"event_type":"interaction.completed"})"}).error,
            "Capture interaction did not complete");
}

// Works on whole documents, without any stream state. Text comes back untrimmed, as " x " shows,
// and a document of the wrong shape gives nullopt rather than an error.
TEST(StreamEvents, AnswerTextExtraction) {
  // The styles search differently. For responses a top-level output_text goes before the output
  // list, and items without content are passed over. For interactions the last model_output step
  // is used, and parts that are not text are skipped within it.
  struct Case {
    ApiStyle style;
    const char* document;
    std::optional<std::string> text;
  } cases[] = {
      {ApiStyle::chat_completions, R"({"choices":[{"message":{"content":" x "}}]})", " x "},
      {ApiStyle::chat_completions, R"({"choices":[{"message":{"content":null}}]})", std::nullopt},
      {ApiStyle::responses, R"({"output_text":"top","output":[]})", "top"},
      {ApiStyle::responses,
       R"({"output":[{"type":"reasoning"},{"content":[{"type":"refusal"},{"type":"output_text","text":"a"}]}]})", "a"},
      // the first output_text part ends the search even when its text is not a string
      {ApiStyle::responses,
       R"({"output":[{"content":[{"type":"output_text","text":1}]},{"content":[{"type":"output_text","text":"b"}]}]})",
       std::nullopt},
      {ApiStyle::gemini_interactions,
       R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"first"}]},{"type":"thought"},{"type":"model_output","content":[{"type":"image"},{"type":"text","text":"last"}]}]})",
       "last"},
      // the last model_output step without text: earlier steps are not searched
      {ApiStyle::gemini_interactions,
       R"({"steps":[{"type":"model_output","content":[{"type":"text","text":"first"}]},{"type":"model_output","content":[]}]})",
       std::nullopt},
      {ApiStyle::gemini_interactions, R"({"steps":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_response_text(j(c.document), c.style), c.text) << c.document;
}

}  // namespace
}  // namespace tolvek::autopilot

namespace tolvek::autopilot {
namespace {

// The second chunk carries usage, text and a refusing finish reason at once. Each of the first two
// would change the state if it were stored before the reason is checked.
TEST(StreamEvents, AFailureLeavesTheStateAsItWas) {
  CaptureStreamState state;
  ASSERT_TRUE(parse_stream_event(state, ApiStyle::chat_completions, j(R"({"choices":[{"delta":{"content":"A"}}]})")));
  auto failed = parse_stream_event(
      state, ApiStyle::chat_completions,
      j(R"({"usage":{"total_tokens":1},"choices":[{"delta":{"content":"B"},"finish_reason":"content_filter"}]})"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Capture generation stopped: content_filter");
  // "AB" here would mean that the refused chunk's text had been added.
  EXPECT_EQ(state.text, "A");
  // The chunk's usage would have made it the kept document, had it been accepted.
  EXPECT_TRUE(state.final_document.is_null());
  EXPECT_FALSE(state.completed);
}

}  // namespace
}  // namespace tolvek::autopilot
