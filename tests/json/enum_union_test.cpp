/*
 * Checks how enums and unions are read from JSON and written back. Reading goes two ways,
 * from_text straight from the characters and from_value from an already parsed value, and both
 * must agree on what they accept. Their failures differ: the text route adds a line and column and
 * may stop at a syntax error, while the value route has no position to give. Unions come in two
 * forms, one chosen by a `type` member and one chosen by trying the alternatives in order.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/test_records.hpp"

namespace tolvek::json::testing {
namespace {

// The tail shared by the unknown-variant messages of both routes; the text cases append their
// position to it.
const char* const status_names = "expected one of `ok`, `needs_recapture`, `text_only`";

TEST(JsonEnum, ReadsNamesAndTheSingleKeyObject) {
  for (auto [text, value] : {std::pair{R"("ok")", Status::ok}, {R"("needs_recapture")", Status::needs_recapture},
                             {R"("text_only")", Status::text_only}, {R"("\u006fk")", Status::ok},
                             {R"( { "text_only" : null } )", Status::text_only}}) {
    auto from_text_value = from_text<Status>(text);
    ASSERT_TRUE(from_text_value) << text << from_text_value.error();
    EXPECT_EQ(*from_text_value, value);
    auto v = parse(text);
    ASSERT_TRUE(v);
    auto parsed = from_value<Status>(*v);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value);
    // Writing yields the plain string form even when the value was read from the single-key
    // object, so the round trip is checked on the value and not on the text.
    EXPECT_EQ(from_text<Status>(to_text(value)).value(), value);
  }
  EXPECT_EQ(to_text(Status::needs_recapture), R"("needs_recapture")");
  EXPECT_EQ(serialize(to_value(Status::text_only)), R"("text_only")");
}

TEST(JsonEnum, TextFailures) {
  // The column is that of the last character consumed, or of the one that did not fit. `"OK"` is
  // rejected after its closing quote, at column 4. An unknown key in the object form is reported
  // at the key's end, column 7 for `quiz`, before its value is looked at. With two members the
  // failure stands at column 11, the end of the first null.
  const std::pair<std::string, std::string> cases[] = {
      {R"("OK")", std::string("unknown variant `OK`, ") + status_names + " at line 1 column 4"},
      {R"(" ok")", std::string("unknown variant ` ok`, ") + status_names + " at line 1 column 5"},
      {R"("needs-recapture")", std::string("unknown variant `needs-recapture`, ") + status_names + " at line 1 column 17"},
      {R"({"quiz": 1})", "unknown variant `quiz`, expected one of `ok`, `needs_recapture`, `text_only` at line 1 column 7"},
      {R"({"ok": 1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
      {R"({"ok": nul})", "expected ident at line 1 column 11"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({"ok": null, "text_only": null})", "expected value at line 1 column 11"},
      {R"({5: null})", "key must be a string at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"3", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"ok")", "EOF while parsing an object at line 1 column 5"},
      {R"({"ok":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"ok":null)", "EOF while parsing an object at line 1 column 10"},
  };
  for (const auto& [text, error] : cases) {
    auto r = from_text<Status>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(JsonEnum, ValueFailures) {
  // An object with no members and one with two give the same message here, since the value route
  // looks at the finished map. On the text route these two report `expected value` instead.
  const std::pair<std::string, std::string> cases[] = {
      {R"("Ok")", std::string("unknown variant `Ok`, ") + status_names},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"ok": null, "text_only": null})", "invalid value: map, expected map with a single key"},
      {R"({"ok": 1})", "invalid type: integer `1`, expected unit"},
      {"null", "invalid type: null, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"2.5", "invalid type: floating point `2.5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [text, error] : cases) {
    auto r = from_value<Status>(parse(text).value());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
}

TEST(JsonEnum, FurtherNamesReadButAreNeverWritten) {
  // Several names may read as one enumerator, but writing picks a single name for it: `sales` and
  // `marketing` both become Mode::call, which is written as `call`. A read followed by a write can
  // therefore change the text.
  EXPECT_EQ(from_text<Mode>(R"("hiringInterview")").value(), Mode::interview);
  EXPECT_EQ(from_text<Mode>(R"("sales")").value(), Mode::call);
  EXPECT_EQ(to_text(Mode::call), R"("call")");
  EXPECT_EQ(enum_name(Mode::interview), "interview");
  EXPECT_EQ(enum_from_name<Mode>("marketing"), Mode::call);
  EXPECT_EQ(from_value<Mode>(parse(R"("Call")").value()).error(),
            "unknown variant `Call`, expected one of `interview`, `hiringInterview`, `codingInterview`, `quizTest`, "
            "`call`, `marketing`, `sales`");
}

TEST(JsonUnion, InternallyTaggedFindsTheTagAnywhere) {
  // The second text puts `id` before the tag, so a member has to be kept until the variant is
  // known.
  for (const char* text : {R"({"type":"deleteItem","id":"x"})", R"({"id":"x","type":"deleteItem"})"}) {
    auto m = from_text<Mutation>(text);
    ASSERT_TRUE(m) << m.error();
    ASSERT_TRUE(std::holds_alternative<DeleteItem>(m->value));
    EXPECT_EQ(std::get<DeleteItem>(m->value).id, "x");
  }
  Mutation create{CreateItem{"a", "b"}};
  // Writing puts the tag first, followed by the fields of the variant, and both writing routes
  // must give the same text.
  EXPECT_EQ(to_text(create), R"({"type":"createItem","id":"a","title":"b"})");
  EXPECT_EQ(from_text<Mutation>(to_text(create)).value(), create);
  EXPECT_EQ(serialize(to_value(create)), to_text(create));
}

TEST(JsonUnion, InternallyTaggedFailures) {
  // A bad tag fails at once, at column 20 for `renameItem`, and even ahead of the broken array in
  // `"id":[`. A fault in another member shows up only at the end of the object: the 5 under `id`
  // stands at column 27 but is reported at column 39, after `title`. In the array form the lengths
  // leave out the tag, so `["createItem","a"]` has length 1.
  const std::pair<std::string, std::string> text_cases[] = {
      {R"({"type":"createItem","id":"a"})", "missing field `title` at line 1 column 29"},
      {R"({"id":"a"})", "missing field `type` at line 1 column 9"},
      {R"({"type":"renameItem"})", "unknown variant `renameItem`, expected `createItem` or `deleteItem` at line 1 column 20"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"("x")", "invalid type: string \"x\", expected internally tagged enum Mutation at line 1 column 3"},
      {R"({"type":"deleteItem","id":"x","extra":1})",
       "unknown field `extra`, expected `id` at line 1 column 39"},
      {R"({"type":"createItem","id":5,"title":"t"})",
       "invalid type: integer `5`, expected a string at line 1 column 39"},
      {R"({"type":"createItem")", "EOF while parsing an object at line 1 column 20"},
      // The tag is checked where it stands; the other members wait for the end of the object.
      {R"({"type":"deleteItem","type":"createItem"})", "duplicate field `type` at line 1 column 27"},
      {R"({"type":"x","id":[})", "unknown variant `x`, expected `createItem` or `deleteItem` at line 1 column 11"},
      {R"({"id":"a","type":"deleteItem","id":"b"})", "duplicate field `id` at line 1 column 38"},
      {"null", "invalid type: null, expected internally tagged enum Mutation at line 1 column 4"},
      // Array form: the tag, then the variant's values.
      {R"(["createItem","a"])", "invalid length 1, expected struct variant Mutation::CreateItem with 2 elements at line 1 column 17"},
      {R"(["deleteItem","x","y"])", "invalid length 2, expected 1 element in sequence at line 1 column 21"},
      {"[]", "missing field `type` at line 1 column 1"},
      {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
  };
  for (const auto& [text, error] : text_cases) {
    auto r = from_text<Mutation>(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  // Without a position the messages are otherwise those of the text route. Too many array values
  // are described as a sequence, whereas too few name the variant, as in the text cases above.
  const std::pair<std::string, std::string> value_cases[] = {
      {R"({"type":"createItem","id":"a"})", "missing field `title`"},
      {R"(["createItem","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `type`"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {"null", "invalid type: null, expected internally tagged enum Mutation"},
  };
  for (const auto& [text, error] : value_cases) {
    auto r = from_value<Mutation>(parse(text).value());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), error) << text;
  }
  auto from_array = from_text<Mutation>(R"(["createItem","a","b"])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, (Mutation{CreateItem{"a", "b"}}));
  EXPECT_EQ(from_value<Mutation>(parse(R"(["deleteItem","x"])").value()).value(), (Mutation{DeleteItem{"x"}}));
}

TEST(JsonUnion, UntaggedTakesTheFirstAlternativeThatReads) {
  // The list of strings is alternative 0 and the single string alternative 1. The error of each
  // failed attempt is dropped, so `5` and `[1]` share one general message, and writing adds no
  // mark of which alternative was held.
  auto list = from_text<Ids>(R"(["a","b"])");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(std::get<0>(list->value), (std::vector<std::string>{"a", "b"}));
  auto one = from_text<Ids>(R"("a")");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(std::get<1>(one->value), "a");
  EXPECT_EQ(to_text(*one), R"("a")");
  EXPECT_EQ(to_text(*list), R"(["a","b"])");
  EXPECT_EQ(from_text<Ids>("5").error(), "data did not match any variant of untagged enum RecordingIds at line 1 column 1");
  EXPECT_EQ(from_text<Ids>("[1]").error(),
            "data did not match any variant of untagged enum RecordingIds at line 1 column 2");
  EXPECT_EQ(from_value<Ids>(parse("[1]").value()).error(), "data did not match any variant of untagged enum RecordingIds");
}

}  // namespace
}  // namespace tolvek::json::testing
