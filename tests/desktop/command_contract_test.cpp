// Declared commands: their arguments are decoded into the record with the same texts as the
// one-argument readers, a debug build refuses an answer of another type than declared, and the
// declaration writes the page's types.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"

namespace {

using namespace tolvek::desktop;
namespace j = tolvek::json;

enum class Tone { calm, bright };
constexpr auto json_enum(std::type_identity<Tone>) {
  return j::enumeration<Tone>({{"calm", Tone::calm}, {"bright", Tone::bright}, {"vivid", Tone::bright}});
}

struct Greeting {
  std::string text;
  std::optional<double> weight;
  std::vector<Tone> tones;
};
constexpr auto json_record(std::type_identity<Greeting>) {
  return j::record<Greeting>("Greeting", j::required("text", &Greeting::text), j::optional("weight", &Greeting::weight),
                             j::defaulted("tones", &Greeting::tones).omit_if_empty());
}

struct GreetArgs {
  std::string name;
  std::optional<std::string> locale;
  Tone tone = Tone::calm;
  ProgressChannel<Greeting> on_progress;
};
constexpr auto json_record(std::type_identity<GreetArgs>) {
  return j::record<GreetArgs>("GreetArgs", j::required("name", &GreetArgs::name),
                              j::optional("locale", &GreetArgs::locale), j::defaulted("tone", &GreetArgs::tone),
                              j::required("onProgress", &GreetArgs::on_progress));
}

// A tagged union with a variant that carries no data.
struct Ping {};
struct Echo {
  std::string text;
};
constexpr auto json_record(std::type_identity<Ping>) { return j::record<Ping>("Ping"); }
constexpr auto json_record(std::type_identity<Echo>) { return j::record<Echo>("Echo", j::required("text", &Echo::text)); }
struct Signal {
  std::variant<Ping, Echo> value;
};
constexpr auto json_union(std::type_identity<Signal>) {
  return j::tagged_union(&Signal::value, "Signal", "kind", {"ping", "echo"});
}

struct Outcome {
  bool ok = false;
  std::string body;
};

Outcome call_entry(const CommandEntry& entry, boost::json::value payload) {
  std::optional<Outcome> outcome;
  CommandCall call;
  call.name = std::string(entry.name);
  call.payload = std::move(payload);
  call.window = "main";
  call.reply = CommandReply([&](bool ok, std::string body) { outcome = Outcome{ok, std::move(body)}; });
  entry.body(call);
  return outcome.value_or(Outcome{false, "<no answer>"});
}

// What the one-argument readers answer for the same payload, read in the same order.
std::optional<std::string> reader_failure(const boost::json::value& payload) {
  CommandCall call;
  call.name = "greet";
  call.payload = payload;
  if (auto name = json_arg<std::string>(call, "greet", "name"); !name) return name.error();
  if (auto locale = optional_arg<std::string>(call, "greet", "locale"); !locale) return locale.error();
  if (auto channel = channel_arg(call, "greet", "onProgress"); !channel) return channel.error();
  return std::nullopt;
}

TEST(CommandContract, ArgumentsAreDecodedWithTheTextsOfTheOneArgumentReaders) {
  std::optional<GreetArgs> seen;
  const CommandEntry entry = declare<GreetArgs, Greeting>("greet", RunKind::sync, [&](CommandCall& call, GreetArgs args) {
    seen = args;
    call.reply.succeed_json_text(R"({"text":"hi","weight":null})");
  });
  const std::vector<boost::json::value> payloads = {
      boost::json::parse(R"({"name":"Ada","onProgress":"__CHANNEL__:7"})"),
      boost::json::parse(R"({"name":"Ada","locale":null,"onProgress":"__CHANNEL__:7"})"),
      boost::json::parse(R"({"onProgress":"__CHANNEL__:7"})"),
      boost::json::parse(R"({"name":5,"onProgress":"__CHANNEL__:7"})"),
      boost::json::parse(R"({"name":"Ada","locale":3,"onProgress":"__CHANNEL__:7"})"),
      boost::json::parse(R"({"name":"Ada","onProgress":"channel 7"})"),
      boost::json::parse(R"({"name":"Ada"})"),
      boost::json::parse("[1,2]"),
  };
  for (const auto& payload : payloads) {
    seen.reset();
    const Outcome outcome = call_entry(entry, payload);
    const auto expected = reader_failure(payload);
    SCOPED_TRACE(boost::json::serialize(payload));
    if (expected) {
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.body, boost::json::serialize(boost::json::value(*expected)));
      EXPECT_FALSE(seen) << "the body ran although an argument failed";
    } else {
      EXPECT_TRUE(outcome.ok) << outcome.body;
      ASSERT_TRUE(seen);
      EXPECT_EQ(seen->name, "Ada");
      EXPECT_FALSE(seen->locale);
      EXPECT_EQ(seen->on_progress.channel.id, 7u);
      EXPECT_EQ(seen->on_progress.channel.window, "main");
    }
  }
  // A defaulted field takes its default when absent and any accepted name when present.
  seen.reset();
  EXPECT_TRUE(call_entry(entry, boost::json::parse(R"({"name":"A","tone":"vivid","onProgress":"__CHANNEL__:1"})")).ok);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->tone, Tone::bright);
}

#ifndef NDEBUG
TEST(CommandContract, ADebugBuildRefusesAnAnswerOfAnotherTypeThanDeclared) {
  struct Case {
    std::string answer;
    bool passes;
  };
  const std::vector<Case> cases = {
      {R"({"text":"hi","weight":2,"tones":["bright"]})", true},
      {R"({"text":"hi","weight":null})", true},
      {R"({"weight":2})", false},          // a required key is missing
      {R"({"text":"hi","weight":"x"})", false},
      {R"("hi")", false},
  };
  for (const auto& c : cases) {
    const CommandEntry entry = declare<NoArgs, Greeting>(
        "greet", RunKind::sync, [&](CommandCall& call, NoArgs) { call.reply.succeed_json_text(c.answer); });
    const Outcome outcome = call_entry(entry, boost::json::object{});
    EXPECT_EQ(outcome.ok, c.passes) << c.answer << " → " << outcome.body;
    if (!c.passes) {
      EXPECT_NE(outcome.body.find("the answer of greet is not of its declared type"), std::string::npos);
    }
  }
  // Failures pass through untouched, and a command declared to answer nothing answers null.
  const CommandEntry failing = declare<NoArgs, Greeting>(
      "greet", RunKind::sync, [](CommandCall& call, NoArgs) { call.reply.fail("CODE_X"); });
  EXPECT_EQ(call_entry(failing, nullptr).body, "\"CODE_X\"");
  const CommandEntry nothing = declare<NoArgs, NoAnswer>(
      "greet", RunKind::sync, [](CommandCall& call, NoArgs) { call.reply.succeed(true); });
  EXPECT_FALSE(call_entry(nothing, nullptr).ok);
}
#endif

TEST(CommandContract, TheDeclarationWritesThePageTypesOfBothDirections) {
  const CommandEntry entry =
      declare<GreetArgs, Greeting>("greet", RunKind::async, [](CommandCall&, GreetArgs) {}, {.errors = {"GREETING_REFUSED"}});
  j::TypeScriptWriter writer;
  std::string args;
  std::string answer;
  ASSERT_NE(entry.typescript, nullptr);
  entry.typescript(writer, args, answer);
  EXPECT_EQ(args, "GreetArgsInput");
  EXPECT_EQ(answer, "Greeting");
  EXPECT_EQ(entry.errors, (std::vector<std::string_view>{"GREETING_REFUSED"}));
  const auto& declared = writer.declarations();
  // The page may leave out what the core reads as optional or defaulted, and send any accepted name;
  // the core always writes an optional key (as null) and only the first name of each value.
  EXPECT_EQ(declared.at("GreetArgsInput"),
            "export interface GreetArgsInput {\n  name: string;\n  locale?: string | null;\n"
            "  tone?: \"calm\" | \"bright\" | \"vivid\";\n  onProgress: Progress<Greeting>;\n}\n");
  EXPECT_EQ(declared.at("Greeting"),
            "export interface Greeting {\n  text: string;\n  weight: number | null;\n  tones?: (\"calm\" | \"bright\")[];\n}\n");

  // A command without arguments takes void; one without an answer answers null.
  const CommandEntry bare = declare<NoArgs, NoAnswer>("bare", RunKind::sync, [](CommandCall&, NoArgs) {});
  bare.typescript(writer, args, answer);
  EXPECT_EQ(args, "void");
  EXPECT_EQ(answer, "null");
}

TEST(CommandContract, AUnionVariantWithoutDataIsItsTagAlone) {
  // An empty interface would let the page pass any value off as that variant.
  for (const j::Direction direction : {j::Direction::input, j::Direction::output}) {
    j::TypeScriptWriter writer;
    EXPECT_EQ(j::typescript_type<Signal>(writer, direction), "{ kind: \"ping\" } | { kind: \"echo\" } & Echo");
    EXPECT_FALSE(writer.declarations().contains("Ping"));
    EXPECT_EQ(writer.declarations().at("Echo"), "export interface Echo {\n  text: string;\n}\n");
  }
}

}  // namespace
