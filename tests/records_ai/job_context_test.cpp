/*
 * Checks how a job context record is read, written, taken from a command payload and judged
 * current. The two tables send the same text down two paths, straight from JSON text and through a
 * parsed json value. Both must give the same record or the same failure, except that text errors
 * add a line and column and a few structural errors are worded differently. The writing tests then
 * feed output back into the readers, so writer and readers have to agree on key names and on how
 * an absent prepared part looks.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/value_reader.hpp"
#include "records/job_context.hpp"

namespace tolvek::records {
namespace {

// A record that parses is still refused when finish() reports an error, so text passes only if
// both steps succeed. The parse error is returned first because it carries the more specific
// message and column.
Result<JobContext> job_from_text(std::string_view text) {
  json::TextReader reader(text);
  auto job = job_context_parse(reader);
  if (!job) return job;
  if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
  return job;
}

// The writer is built without a style argument, so the expected strings in these tests also pin
// its default: no spaces and no line breaks.
std::string compact(const JobContext& job) {
  std::string out;
  json::TextWriter writer(out);
  job_context_to_json(writer, job);
  return out;
}

TEST(JobContextRecord, AcceptedForms) {
  const PreparedJob prepared{"ab12", 2, "brief"};
  // The outer record is lenient: missing keys, null for prepared, unknown keys and short arrays
  // all fall back to defaults. Keys are case sensitive, so "Link" counts as unknown and link stays
  // empty. An array is read by position as link, description, prepared. A prepared object whose
  // fields are empty or zero is still present and must not turn into nullopt. 255 is the largest
  // version that fits the u8 range.
  const std::pair<std::string, JobContext> cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"(["a"])", {"a", "", std::nullopt}},
      {R"({"prepared":null,"link":"a"})", {"a", "", std::nullopt}},
      {R"({"link":"a","extra":[{"x":[1,{"y":null}]}]})", {"a", "", std::nullopt}},
      {R"({"Link":"a"})", {}},
      {R"(["l","d",["ab12",2,"brief"]])", {"l", "d", prepared}},
      {R"({"description":"d","prepared":{"brief":"brief","version":2,"sourceHash":"ab12","x":1}})",
       {"", "d", prepared}},
      {R"({"prepared":{"sourceHash":"","version":0,"brief":""}})", {"", "", PreparedJob{"", 0, ""}}},
      {R"({"prepared":{"sourceHash":"h","version":255,"brief":"b"}})", {"", "", PreparedJob{"h", 255, "b"}}},
  };
  for (const auto& [text, expected] : cases) {
    // The ASSERT comes before the dereference because reading the value of a failed result is
    // undefined. It ends the whole test, so later cases do not run after a failed read.
    auto from_text = job_from_text(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, expected) << text;
    auto from_value = job_context_from_value(json::parse(text).value());
    ASSERT_TRUE(from_value) << text << ": " << from_value.error();
    EXPECT_EQ(*from_value, expected) << text;
  }
}

// Failures come in a fixed order. A wrong type is reported as soon as the value is read, and
// missing fields only once the object ends, in the order sourceHash, version, brief. The column is
// that of the last byte consumed: in {"link":null} the null covers columns 9 to 12, so the error
// says 12. For a missing field it is the byte before the closing brace.
TEST(JobContextRecord, RefusedForms) {
  // text, failure from JSON text, failure from a parsed value
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"null", "invalid type: null, expected struct JobContext at line 1 column 4",
       "invalid type: null, expected struct JobContext"},
      {R"("x")", "invalid type: string \"x\", expected struct JobContext at line 1 column 3",
       "invalid type: string \"x\", expected struct JobContext"},
      {R"({"link":null})", "invalid type: null, expected a string at line 1 column 12",
       "invalid type: null, expected a string"},
      {R"({"description":5})", "invalid type: integer `5`, expected a string at line 1 column 16",
       "invalid type: integer `5`, expected a string"},
      {R"({"prepared":{}})", "missing field `sourceHash` at line 1 column 13", "missing field `sourceHash`"},
      {R"({"prepared":{"sourceHash":"h","brief":"b"}})", "missing field `version` at line 1 column 41",
       "missing field `version`"},
      {R"({"prepared":{"version":2}})", "missing field `sourceHash` at line 1 column 24",
       "missing field `sourceHash`"},
      {R"({"prepared":{"sourceHash":"h","version":2}})", "missing field `brief` at line 1 column 41",
       "missing field `brief`"},
      {R"({"prepared":{"sourceHash":"h","version":256,"brief":"b"}})",
       "invalid value: integer `256`, expected u8 at line 1 column 43", "invalid value: integer `256`, expected u8"},
      {R"({"prepared":{"sourceHash":"h","version":-1,"brief":"b"}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 42", "invalid value: integer `-1`, expected u8"},
      {R"({"prepared":{"sourceHash":"h","version":2.0,"brief":"b"}})",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 43",
       "invalid type: floating point `2.0`, expected u8"},
      {R"({"prepared":{"sourceHash":"h","version":"2","brief":"b"}})",
       "invalid type: string \"2\", expected u8 at line 1 column 43", "invalid type: string \"2\", expected u8"},
      {R"({"prepared":{"sourceHash":null,"version":2,"brief":"b"}})",
       "invalid type: null, expected a string at line 1 column 30", "invalid type: null, expected a string"},
      {R"({"prepared":["h",2]})", "invalid length 2, expected struct PreparedJob with 3 elements at line 1 column 18",
       "invalid length 2, expected struct PreparedJob with 3 elements"},
      {R"({"prepared":5})", "invalid type: integer `5`, expected struct PreparedJob at line 1 column 13",
       "invalid type: integer `5`, expected struct PreparedJob"},
      {R"(["a","b",null,1])", "trailing characters at line 1 column 15",
       "invalid length 4, expected fewer elements in array"},
      {R"({"prepared":["h",2,"b",1]})", "trailing characters at line 1 column 24",
       "invalid length 4, expected fewer elements in array"},
  };
  // Rows in this table must be well-formed JSON, since the same text is parsed into a value for
  // the second check. Malformed text and duplicate keys are tested below on the text path alone.
  for (const auto& [text, text_error, value_error] : cases) {
    auto from_text = job_from_text(text);
    ASSERT_FALSE(from_text) << text;
    EXPECT_EQ(from_text.error(), text_error) << text;
    auto from_value = job_context_from_value(json::parse(text).value());
    ASSERT_FALSE(from_value) << text;
    EXPECT_EQ(from_value.error(), value_error) << text;
  }
  // A skipped value must be well-formed and obeys the nesting limit like a value that is read.
  const std::string deep = std::string(126, '[') + std::string(126, ']');
  // The outer object plus 126 arrays makes 127 open containers, which is still accepted, and the
  // link after the skipped value must be read correctly.
  EXPECT_EQ(job_from_text(R"({"x":)" + deep + R"(,"link":"a"})").value().link, "a");
  const std::string deeper = std::string(1000, '[') + std::string(1000, ']');
  // The prefix {"x": takes 5 columns and the 127th bracket is the 128th open container, so reading
  // stops at column 5 + 127 = 132, long before the 1000 brackets end.
  EXPECT_EQ(job_from_text(R"({"x":)" + deeper + R"(,"link":"a"})").error(),
            "recursion limit exceeded at line 1 column 132");
  // The trailing comma sits inside a value that is only skipped, yet the whole text is refused.
  EXPECT_FALSE(job_from_text(R"({"x":[[1,]],"link":"a"})"));
  // Keys given twice are only visible in JSON text.
  EXPECT_EQ(job_from_text(R"({"link":"a","link":"b"})").error(), "duplicate field `link` at line 1 column 18");
  // The second key ends at column 32. The duplicate is reported there, before the missing
  // sourceHash and version could be noticed at the closing brace.
  EXPECT_EQ(job_from_text(R"({"prepared":{"brief":"a","brief":"b"}})").error(),
            "duplicate field `brief` at line 1 column 32");
}

TEST(JobContextRecord, WritesCanonicalForm) {
  // Defaults are written out in full and an absent prepared part becomes null, which the reader
  // accepts as absent again.
  EXPECT_EQ(compact({}), R"({"link":"","description":"","prepared":null})");
  // The sample mixes characters that need escapes (newline, quote, tab) with ones that must pass
  // unchanged (the slash and é).
  const JobContext job{"https://x.test/a/b", "Line\n\"quoted\" é", PreparedJob{"ff00", 2, "b\t"}};
  const std::string text =
      R"({"link":"https://x.test/a/b","description":"Line\n\"quoted\" é","prepared":{"sourceHash":"ff00","version":2,"brief":"b\t"}})";
  EXPECT_EQ(compact(job), text);
  EXPECT_EQ(job_from_text(text).value(), job);
  // The parsed-value target keeps the same keys in the same order.
  EXPECT_EQ(json::serialize(job_context_to_json(job)), text);
  EXPECT_EQ(job_context_from_value(job_context_to_json(job)).value(), job);
  EXPECT_EQ(json::serialize(prepared_job_to_json(*job.prepared)), R"({"sourceHash":"ff00","version":2,"brief":"b\t"})");
  // The compact writer appends to the string it is given, so the leading x has to survive.
  std::string appended = "x";
  job_context_to_json_compact(appended, {});
  EXPECT_EQ(appended, R"(x{"link":"","description":"","prepared":null})");
  std::string pretty;
  json::TextWriter indented(pretty, json::Style::indented);
  job_context_to_json_pretty(indented, JobContext{"l", "", PreparedJob{"h", 2, "b"}});
  // The string is compared while the writer is still alive, so the text must be complete without
  // waiting for its destructor.
  EXPECT_EQ(pretty,
            "{\n  \"link\": \"l\",\n  \"description\": \"\",\n  \"prepared\": {\n    \"sourceHash\": \"h\",\n"
            "    \"version\": 2,\n    \"brief\": \"b\"\n  }\n}");
  EXPECT_EQ(job_from_text(pretty).value(), (JobContext{"l", "", PreparedJob{"h", 2, "b"}}));
  EXPECT_EQ(preset_job_context_from_value(json::parse(pretty).value()).value().link, "l");
  // Skipped keys are not written back.
  EXPECT_EQ(compact(job_from_text(R"({"x":1,"link":"a"})").value()), R"({"link":"a","description":"","prepared":null})");
}

TEST(JobContextRecord, CommandArgument) {
  // The parsed payload is a named local so that it outlives the conversion that reads from it.
  auto call = [](std::string_view args) {
    auto payload = json::parse(args).value();
    return job_context_command_arg("project_context_set_job", "job", json::CommandPayload::of(payload));
  };
  // Other keys of the payload, here projectId, do not disturb the argument that is asked for.
  EXPECT_EQ(call(R"({"projectId":"p","job":{"link":"l","description":"d"}})").value(), (JobContext{"l", "d", {}}));
  EXPECT_EQ(call(R"({"projectId":"p"})").error(),
            "invalid args `job` for command `project_context_set_job`: command project_context_set_job missing "
            "required key job");
  // A key that is absent and a key that holds null fail differently: null reaches the record
  // reader and gives its type error, and the missing key is reported by name.
  EXPECT_EQ(call(R"({"job":null})").error(),
            "invalid args `job` for command `project_context_set_job`: invalid type: null, expected struct JobContext");
  EXPECT_EQ(call(R"({"job":{"prepared":{"sourceHash":"h","version":2}}})").error(),
            "invalid args `job` for command `project_context_set_job`: missing field `brief`");
  EXPECT_EQ(job_context_command_arg("context_preset_set_job", "job", json::CommandPayload::raw_bytes()).error(),
            "invalid args `job` for command `context_preset_set_job`: command context_preset_set_job expected a value "
            "for key job but the IPC call used a bytes payload");
}

TEST(JobContextRecord, PreparedPartIsCurrent) {
  const std::string hash(64, 'a');
  // The prepared part counts as current only if version, hash and brief length all pass; the next
  // checks break one of these at a time.
  EXPECT_TRUE(prepared_job_is_current({hash, 2, "brief"}, hash));
  EXPECT_FALSE(prepared_job_is_current({hash, 1, "brief"}, hash));
  EXPECT_FALSE(prepared_job_is_current({hash, 2, "brief"}, std::string(64, 'b')));
  // The budget counts the quotes and escapes: 2398 plain bytes fit, one escaped byte more does not.
  EXPECT_TRUE(prepared_job_is_current({hash, 2, std::string(2398, 'x')}, hash));
  // The newline is written as two bytes, so 2397 + 2 + 2 quotes = 2401. The accepted case above
  // gives 2398 + 2 = 2400, which puts the limit exactly there.
  EXPECT_FALSE(prepared_job_is_current({hash, 2, std::string(2397, 'x') + "\n"}, hash));
}

}  // namespace
}  // namespace tolvek::records
