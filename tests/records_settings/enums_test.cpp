/*
 * Exercises the enum records in both directions: from a name, from JSON text and from a parsed
 * JSON value, then back to the written name. Two small templates send the same input through the
 * text reader and the value reader, because the two word some failures differently. The later
 * tests cover the one-key object form, rejected JSON kinds and the command-argument functions,
 * which put the argument and command name in front of a read failure. Tests share constants and
 * helpers but no mutable state, so their order does not matter.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/enums.hpp"

namespace tolvek::records {
namespace {

using ::testing::HasSubstr;

// Whole messages are compared against this list, so its order counts as well as its names. Adding
// a further name for a mode means extending it here too.
constexpr std::string_view kModes =
    "expected one of `hiringInterview`, `interview`, `codingInterview`, `quizTest`, `call`, `marketing`, `sales`";
constexpr std::string_view kProviders = "expected one of `groq`, `openai`, `openrouter`, `gemini`, `alibaba`";

template <class E>
Result<E> text(std::string_view json) {
  return json::from_text<E>(json);
}
// boost::json::parse throws on malformed JSON, so pass well-formed text here; a failure then comes
// from the enum reader and carries no position.
template <class E>
Result<E> value(std::string_view json) {
  return json::from_value<E>(boost::json::parse(json));
}

// Several names may lead to one value, but a value has one written name. `sales` reads as `call`
// and is written as `call`, so a read followed by a write does not always give back the input.
TEST(Enums, FurtherNamesReadAsTheirValueAndAreWrittenAsTheWireName) {
  struct Case {
    std::string_view name;
    ContextMode mode;
    std::string_view written;
  };
  const Case cases[] = {{"interview", ContextMode::interview, "interview"},
                        {"hiringInterview", ContextMode::interview, "interview"},
                        {"codingInterview", ContextMode::coding_interview, "codingInterview"},
                        {"quizTest", ContextMode::quiz_test, "quizTest"},
                        {"call", ContextMode::call, "call"},
                        {"marketing", ContextMode::call, "call"},
                        {"sales", ContextMode::call, "call"}};
  for (const auto& c : cases) {
    EXPECT_EQ(context_mode_from_name(c.name).value(), c.mode) << c.name;
    auto read = text<ContextMode>(fmt::format("\"{}\"", c.name));
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(json::to_text(*read), fmt::format("\"{}\"", c.written));
    // A lone string has nothing to indent, so both styles must give the same characters.
    EXPECT_EQ(json::to_text(*read, json::Style::indented), fmt::format("\"{}\"", c.written));
    EXPECT_EQ(json::to_value(*read).as_string(), c.written);
    EXPECT_EQ(context_mode_as_str(c.mode), c.written);
  }
}

// The lists are kept by hand: a new enumerator is not covered until it is added here. ContextMode
// is left to the table above, where reading and writing are not symmetric.
TEST(Enums, EveryValueRoundTrips) {
  for (auto p : {AiProvider::groq, AiProvider::openai, AiProvider::openrouter, AiProvider::gemini,
                 AiProvider::alibaba}) {
    EXPECT_EQ(text<AiProvider>(json::to_text(p)).value(), p);
    EXPECT_EQ(json::from_value<AiProvider>(json::to_value(p)).value(), p);
  }
  for (auto l : {ResponseLength::concise, ResponseLength::balanced, ResponseLength::detailed}) {
    EXPECT_EQ(text<ResponseLength>(json::to_text(l)).value(), l);
    EXPECT_EQ(json::from_value<ResponseLength>(json::to_value(l)).value(), l);
  }
  EXPECT_EQ(ai_provider_as_str(AiProvider::alibaba), "alibaba");
  EXPECT_EQ(response_length_as_str(ResponseLength::detailed), "detailed");
}

TEST(Enums, UnrecognisedNamesCarryTheFullList) {
  // Matching is exact. Case, a leading or trailing space and an extra character each make the name
  // unknown. In the text reader `"Call"` fills six characters, so its error points at column 6,
  // the closing quote.
  for (std::string_view name : {"Interview", " call", "call ", "Call", "interview1"}) {
    EXPECT_EQ(context_mode_from_name(name).error(), fmt::format("unknown variant `{}`, {}", name, kModes));
  }
  // The readers report the same list, from text and from a parsed value, also nested in a record.
  EXPECT_EQ(text<ContextMode>(R"("Call")").error(),
            fmt::format("unknown variant `Call`, {} at line 1 column 6", kModes));
  EXPECT_EQ(value<ContextMode>(R"({"Call":null})").error(), fmt::format("unknown variant `Call`, {}", kModes));
  EXPECT_EQ(json::enum_name(ContextMode::interview), "interview");
  // The first two spellings serve as keys in the provider settings records, but the enum itself
  // reads this provider only as `alibaba`.
  for (std::string_view name : {"alibaba-us-global", "alibabaUsGlobal", "Groq"}) {
    EXPECT_EQ(ai_provider_from_name(name).error(), fmt::format("unknown variant `{}`, {}", name, kProviders));
    EXPECT_THAT(value<AiProvider>(fmt::format("\"{}\"", name)).error(), HasSubstr(kProviders));
  }
  EXPECT_EQ(response_length_from_name("long").error(),
            "unknown variant `long`, expected one of `concise`, `balanced`, `detailed`");
}

TEST(Enums, ObjectForm) {
  EXPECT_EQ(text<AiProvider>(R"({"gemini": null})").value(), AiProvider::gemini);
  EXPECT_EQ(value<AiProvider>(R"({"gemini": null})").value(), AiProvider::gemini);
  // Four ways to break the object form: a number as content, an object as content, no key, and two
  // keys.
  for (std::string_view bad : {R"({"gemini": 1})", R"({"gemini": {}})", "{}", R"({"groq": null, "openai": null})"}) {
    EXPECT_FALSE(text<AiProvider>(bad).has_value()) << bad;
    EXPECT_FALSE(value<AiProvider>(bad).has_value()) << bad;
  }
  EXPECT_EQ(value<AiProvider>("{}").error(), "invalid value: map, expected map with a single key");
  EXPECT_EQ(value<AiProvider>(R"({"gemini": 1})").error(), "invalid type: integer `1`, expected unit");
}

TEST(Enums, NumbersAndNullAreRejected) {
  // The number 2 is not taken as a position in the three-value list. The text reader stops with
  // `expected value`, while the value reader names the kinds it accepts.
  for (std::string_view bad : {"2", "null"}) {
    EXPECT_THAT(text<ResponseLength>(bad).error(), HasSubstr("expected value")) << bad;
    EXPECT_THAT(value<ResponseLength>(bad).error(), HasSubstr("expected string or map")) << bad;
  }
}

TEST(Enums, PermissionKind) {
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse(R"("systemAudio")")).value(),
            PermissionKind::system_audio);
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse(R"({"systemAudio":null})")).value(),
            PermissionKind::system_audio);
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse(R"("screen")")).value(), PermissionKind::screen);
  // With just two names the message says `a` or `b` instead of listing them after `one of`.
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse(R"("SystemAudio")")).error(),
            "unknown variant `SystemAudio`, expected `screen` or `systemAudio`");
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse("{}")).error(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(onboarding_permission_from_value(boost::json::parse("3")).error(),
            "invalid type: integer `3`, expected string or map");
}

TEST(Enums, CommandArguments) {
  // The extra `projectId` key does not disturb reading `mode`.
  auto args = boost::json::parse(R"({"projectId":"p","mode":"quizTest"})");
  EXPECT_EQ(context_mode_command_arg("project_context_set_mode", "mode", json::CommandPayload::of(args)).value(),
            ContextMode::quiz_test);
  auto bad = boost::json::parse(R"({"mode":"QuizTest"})");
  EXPECT_EQ(context_mode_command_arg("project_context_set_mode", "mode", json::CommandPayload::of(bad)).error(),
            fmt::format("invalid args `mode` for command `project_context_set_mode`: unknown variant `QuizTest`, {}",
                        kModes));
  // A missing key fails inside the same `invalid args` prefix as a bad value, so a caller sees one
  // message shape for both.
  auto none = boost::json::parse("{}");
  EXPECT_EQ(context_mode_command_arg("project_context_set_mode", "mode", json::CommandPayload::of(none)).error(),
            "invalid args `mode` for command `project_context_set_mode`: command project_context_set_mode missing "
            "required key mode");
  auto provider = boost::json::parse(R"({"provider":"openrouter"})");
  EXPECT_EQ(ai_provider_command_arg("byok_select_provider", "provider", json::CommandPayload::of(provider)).value(),
            AiProvider::openrouter);
  // Arguments go through the same enum rules, so the one-key object form works here too.
  auto length = boost::json::parse(R"({"responseLength":{"concise":null}})");
  EXPECT_EQ(response_length_command_arg("project_context_set_response_length", "responseLength",
                                        json::CommandPayload::of(length))
                .value(),
            ResponseLength::concise);
}

}  // namespace
}  // namespace tolvek::records
