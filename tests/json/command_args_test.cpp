/*
 * Checks how single arguments are taken from a command's JSON payload by key, and how each failure
 * is worded. The tests parse a literal, wrap the result in a CommandPayload and ask required_arg,
 * optional_arg or channel_arg for one key, then compare the value or the exact error text. The
 * cases keep three situations apart: the key is absent, the key holds null, and the key holds a
 * value of the wrong type.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/command_args.hpp"
#include "json/test_records.hpp"

namespace tolvek::json::testing {
namespace {

TEST(JsonCommandArgs, RequiredArgument) {
  // The duration is 2^32 - 1, the largest number a std::uint32_t can hold. `flag` and `extra` are
  // asked for by no call below and must not disturb the others.
  auto payload = parse(R"({"projectId":"p1","durationMs":4294967295,"flag":null,"mode":"sales","extra":1})").value();
  auto args = CommandPayload::of(payload);
  EXPECT_EQ(required_arg<std::string>("open_project", "projectId", args).value(), "p1");
  EXPECT_EQ(required_arg<std::uint32_t>("fade_workspace_window", "durationMs", args).value(), 4294967295u);
  EXPECT_EQ(required_arg<Mode>("set_mode", "mode", args).value(), Mode::call);

  // 4294967296 is one past the maximum and must fail instead of wrapping to 0. An array payload
  // counts as lacking the key, while null under the key is a type error, because the key is there.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"durationMs":4294967296})",
       "invalid args `durationMs` for command `fade_workspace_window`: invalid value: integer `4294967296`, expected u32"},
      {R"({"durationMs":-1})",
       "invalid args `durationMs` for command `fade_workspace_window`: invalid value: integer `-1`, expected u32"},
      {R"({"durationMs":1.5})",
       "invalid args `durationMs` for command `fade_workspace_window`: invalid type: floating point `1.5`, expected u32"},
      {R"({"duration_ms":1})",
       "invalid args `durationMs` for command `fade_workspace_window`: command fade_workspace_window missing required "
       "key durationMs"},
      {R"([1])",
       "invalid args `durationMs` for command `fade_workspace_window`: command fade_workspace_window missing required "
       "key durationMs"},
      {R"({"durationMs":null})",
       "invalid args `durationMs` for command `fade_workspace_window`: invalid type: null, expected u32"},
  };
  for (const auto& [text, error] : cases) {
    auto v = parse(text).value();
    auto r = required_arg<std::uint32_t>("fade_workspace_window", "durationMs", CommandPayload::of(v));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_EQ(required_arg<Mode>("set_mode", "mode", CommandPayload::of(parse(R"({"mode":"x"})").value())).error(),
            "invalid args `mode` for command `set_mode`: unknown variant `x`, expected one of `interview`, "
            "`hiringInterview`, `codingInterview`, `quizTest`, `call`, `marketing`, `sales`");
  // The error of the nested record, here its absent `title`, is kept and placed after the names of
  // the argument and the command.
  EXPECT_EQ(required_arg<CaptureTask>("run", "task", CommandPayload::of(parse(R"({"task":{"id":"1"}})").value())).error(),
            "invalid args `task` for command `run`: missing field `title`");
  EXPECT_EQ(required_arg<std::string>("upload", "name", CommandPayload::raw_bytes()).error(),
            "invalid args `name` for command `upload`: command upload expected a value for key name but the IPC call "
            "used a bytes payload");
}

TEST(JsonCommandArgs, OptionalArgument) {
  auto payload = parse(R"({"flag":null,"on":true,"bad":"x"})").value();
  auto args = CommandPayload::of(payload);
  // The call to value() unwraps the result itself, so std::nullopt stands for a successful read
  // with no argument. Null and an absent key both give it, but a wrong type still fails.
  EXPECT_EQ(optional_arg<bool>("c", "flag", args).value(), std::nullopt);
  EXPECT_EQ(optional_arg<bool>("c", "missing", args).value(), std::nullopt);
  EXPECT_EQ(optional_arg<bool>("c", "on", args).value(), true);
  EXPECT_EQ(optional_arg<bool>("c", "bad", args).error(),
            "invalid args `bad` for command `c`: invalid type: string \"x\", expected a boolean");
  auto scalar = parse("5").value();
  EXPECT_EQ(optional_arg<bool>("c", "on", CommandPayload::of(scalar)).value(), std::nullopt);
}

TEST(JsonCommandArgs, ChannelArgument) {
  auto payload = parse(R"({"onProgress":"__CHANNEL__:42","bad":"__CHANNEL__:x","num":5})").value();
  auto args = CommandPayload::of(payload);
  EXPECT_EQ(channel_arg("voice_start", "onProgress", args).value(), 42u);
  // A string that lacks a number after the prefix gets a message of its own, without the argument
  // and command names that the two failures below carry.
  EXPECT_EQ(channel_arg("voice_start", "bad", args).error(),
            "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format");
  EXPECT_EQ(channel_arg("voice_start", "num", args).error(),
            "invalid args `num` for command `voice_start`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(channel_arg("voice_start", "none", args).error(),
            "invalid args `none` for command `voice_start`: command voice_start missing required key none");
}

}  // namespace
}  // namespace tolvek::json::testing
