/*
 * Pins the JSON forms of project materials, the project context, its status payload and the stored
 * presets. Most tests read a literal, compare it with a built record, write the record and read it
 * back. Records have a text reader and a parsed-value reader: both should yield the same record,
 * but their error wording differs, so failures are checked for each. The sample builders nest,
 * from material to context to preset, so changing the innermost one alters the expectations of
 * later tests. Text that could end up in a file path is stored as read and checked only when it is
 * asked for as a path part.
 */
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "records/context_presets.hpp"
#include "records/project_context.hpp"
#include "records/project_material.hpp"

namespace tolvek::records {
namespace {

using ::testing::HasSubstr;

// The display name contains quotes so that tests using this record also exercise escaping. `local`
// goes through the checking setter and must be a bare file name; a refused name marks the test as
// failed, but the record is still returned.
ProjectMaterial material(std::string id, std::string local, std::uint64_t size) {
  ProjectMaterial m;
  m.id = std::move(id);
  m.file_name = "CV \"final\".pdf";
  m.mime_type = "application/pdf";
  m.size_bytes = size;
  EXPECT_TRUE(m.set_local_file_name(std::move(local)));
  return m;
}

// ---- material ---------------------------------------------------------------------------------

Result<ProjectMaterial> material_text(std::string_view text) { return json::from_text<ProjectMaterial>(text); }

TEST(ProjectMaterial, ReadsDefaultsAndRoundTrips) {
  // The array form assigns by position, in the order the keys are written: id, fileName, mimeType,
  // localFileName, sizeBytes. Only the last may be left out, and it then reads as 0.
  auto four = material_text(R"(["m1","a.pdf","application/pdf","m1.pdf"])").value();
  EXPECT_EQ(four.size_bytes, 0u);
  EXPECT_EQ(four.local_file_name(), "m1.pdf");
  EXPECT_EQ(json::to_text(four),
            R"({"id":"m1","fileName":"a.pdf","mimeType":"application/pdf","localFileName":"m1.pdf","sizeBytes":0})");

  // The largest 64-bit value, 18446744073709551615, would lose digits if a reader or writer passed
  // it through a double, so comparing it after each round trip proves that integers stay exact.
  auto big = material("m-2", "m-2.txt", std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(material_text(json::to_text(big)).value(), big);
  EXPECT_EQ(project_material_from_value(project_material_to_value(big)).value(), big);
  std::string pretty;
  json::TextWriter writer(pretty, json::Style::indented);
  project_material_to_json_pretty(writer, big);
  EXPECT_THAT(pretty, HasSubstr("\n  \"sizeBytes\": 18446744073709551615\n}"));
  EXPECT_EQ(material_text(pretty).value(), big);
  // An unknown key is skipped together with its nested value, and `sizeBytes` may be absent in the
  // object form as well.
  EXPECT_EQ(material_text(R"({"id":"a","fileName":"b","mimeType":"c","localFileName":"d","x":[{}]})")->id, "a");
}

TEST(ProjectMaterial, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Substrings are matched because text errors may end with a position. Some cases depend on the
  // order of checks: the second lacks `id` and `localFileName` but reports `id`, and the repeated
  // `id` is reported although other fields are missing too. `sizeBytes` may be absent, yet an
  // explicit null is refused.
  const Case cases[] = {
      {R"({"id":"a","fileName":"b","mimeType":"c"})", "missing field `localFileName`"},
      {R"({"fileName":"b","mimeType":"c"})", "missing field `id`"},
      {R"({"id":"a","fileName":"b","mimeType":"c","localFileName":"d","sizeBytes":-1})", "invalid value: integer `-1`"},
      {R"({"id":"a","fileName":"b","mimeType":"c","localFileName":"d","sizeBytes":1.5})", "invalid type"},
      {R"({"id":"a","fileName":"b","mimeType":"c","localFileName":"d","sizeBytes":null})", "invalid type: null"},
      {R"({"id":"a","fileName":"b","mimeType":"c","localFileName":"d","sizeBytes":"5"})", "invalid type: string"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"(["a","b","c"])", "invalid length 3, expected struct ProjectMaterial with 5 elements"},
      {R"(["a","b","c","d",1,2])", "trailing characters"},
      {R"({"id":null})", "invalid type: null, expected a string"},
      {"7", "expected struct ProjectMaterial"},
  };
  for (const auto& c : cases) EXPECT_THAT(material_text(c.text).error(), HasSubstr(c.expected)) << c.text;
  // The value reader knows the whole array length and reports 6, where the text reader only
  // notices something left after the fifth element.
  EXPECT_EQ(project_material_from_value(boost::json::parse(R"(["a","b","c","d",1,2])")).error(),
            "invalid length 6, expected fewer elements in array");
}

// Reading and using a stored name are separate steps. The record accepts what the file says, so
// nothing is lost on rewriting, while the getter returns a name only if it can stand as a single
// path component.
TEST(ProjectMaterial, StoredNamesAreCheckedBeforeUseInAPath) {
  struct Case {
    std::string local;
    bool accepted;
  };
  // The length limit sits between 255 and 256 bytes. The name with an embedded NUL is built with
  // an explicit length of 3; from a plain literal it would end after `a` and test an ordinary
  // name.
  const Case cases[] = {{"m1.pdf", true},   {"../../etc/passwd", false}, {"/etc/passwd", false},
                        {"..", false},      {".", false},                {"", false},
                        {"a/b", false},     {std::string("a\0b", 3), false},
                        {std::string(255, 'x'), true}, {std::string(256, 'x'), false}};
  for (const auto& c : cases) {
    // Any stored text reads (the record checks no value) ...
    boost::json::object object{{"id", "../x"}, {"fileName", "f"}, {"mimeType", "t"},
                               {"localFileName", boost::json::string(c.local.data(), c.local.size())}};
    // Reading must succeed for refused names as well, and the assertion guards the dereferences
    // below.
    auto read = project_material_from_value(object);
    ASSERT_TRUE(read.has_value()) << read.error();
    // ... and is written back unchanged, but only a bare file name is handed out.
    EXPECT_EQ(project_material_to_value(*read).as_object().at("localFileName").as_string(),
              boost::json::string(c.local.data(), c.local.size()));
    EXPECT_EQ(read->local_file_name().has_value(), c.accepted) << c.local;
    // The id `../x` is kept in the record but yields no path id, whatever the stored name is.
    EXPECT_EQ(read->path_id(), std::nullopt);
    ProjectMaterial fresh;
    // The setter must apply the same rule as the getter; otherwise a record could be given a name
    // that it later declines to hand out.
    EXPECT_EQ(fresh.set_local_file_name(c.local), c.accepted);
  }
  EXPECT_EQ(material("doc_1", "a.txt", 1).path_id(), "doc_1");
}

// These three payloads carry the display name but not `localFileName`. Adding a field to the
// stored record must not make it appear here by accident, so the complete output is compared.
TEST(ProjectMaterial, PayloadFormsLeaveTheStoredNameOut) {
  auto m = material("m1", "secret-name.pdf", 42);
  EXPECT_EQ(project_material_summary_to_json(project_material_summary(m)),
            R"({"id":"m1","fileName":"CV \"final\".pdf","mimeType":"application/pdf","sizeBytes":42})");
  EXPECT_EQ(material_reference_to_json(material_reference(m)), R"({"id":"m1","fileName":"CV \"final\".pdf"})");
  EXPECT_EQ(autopilot_material_summary_to_json({"m1", "a.txt", "text/plain"}),
            R"({"id":"m1","fileName":"a.txt","mimeType":"text/plain"})");
}

// ---- project context --------------------------------------------------------------------------

constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"mode\": \"interview\",\n"
    "  \"customInstructions\": \"\",\n"
    "  \"job\": {\n"
    "    \"link\": \"\",\n"
    "    \"description\": \"\",\n"
    "    \"prepared\": null\n"
    "  },\n"
    "  \"language\": \"auto\",\n"
    "  \"responseLength\": \"balanced\",\n"
    "  \"materials\": [],\n"
    "  \"presetId\": null,\n"
    "  \"presetModified\": false\n"
    "}";

// Each written field except `job.prepared` differs from its default, so a reader or writer that
// drops one makes the round trip unequal. Keep this true when adding a field.
ProjectContext sample_context() {
  ProjectContext c;
  c.mode = ContextMode::quiz_test;
  c.custom_instructions = "Be brief.\nUse \"bullets\".";
  c.job.link = "https://jobs.example/1";
  c.job.description = "Build things";
  c.language = "de";
  c.response_length = ResponseLength::detailed;
  c.materials = {material("m1", "m1.pdf", 10), material("m2", "m2.txt", 0)};
  c.preset_id = "preset-1-2-0";
  c.preset_modified = true;
  return c;
}

TEST(ProjectContext, DefaultRecordForms) {
  EXPECT_EQ(project_context_to_json(project_context_default()), kDefaultFile);
  // No field is required: an empty object and an empty array both give the default record.
  EXPECT_EQ(project_context_parse("{}").value(), project_context_default());
  EXPECT_EQ(project_context_parse("[]").value(), project_context_default());
  EXPECT_EQ(project_context_parse(kDefaultFile).value(), project_context_default());
  // Serializing the parsed-value form must match the text writer byte for byte, which also fixes
  // the key order of that value.
  EXPECT_EQ(json::serialize(project_context_to_value(project_context_default()), json::Style::indented), kDefaultFile);
}

TEST(ProjectContext, RoundTripsThroughEveryReader) {
  auto context = sample_context();
  auto text = project_context_to_json(context);
  EXPECT_EQ(project_context_parse(text).value(), context);
  EXPECT_EQ(project_context_from_value(project_context_to_value(context)).value(), context);
  // The reader used for a context inside a preset must accept the same layout as the file reader.
  EXPECT_EQ(preset_project_context_from_value(boost::json::parse(text)).value(), context);
  // The in-memory repair mark is no part of the file.
  auto repaired = context;
  repaired.repaired = true;
  EXPECT_EQ(project_context_to_json(repaired), text);
  EXPECT_FALSE(project_context_parse(text)->repaired);
  EXPECT_EQ(context.preset_path_id(), "preset-1-2-0");
}

TEST(ProjectContext, ReadRules) {
  // Keys may come in any order, and an unknown one is skipped with its content and then gone on
  // rewriting. `presetModified` stays true although `presetId` is null: the reader does not check
  // the two against each other.
  auto legacy = project_context_parse(R"({"presetModified":true,"mode":"hiringInterview","unknown":{"a":[1]},"presetId":null})");
  ASSERT_TRUE(legacy.has_value()) << legacy.error();
  EXPECT_EQ(legacy->mode, ContextMode::interview);
  EXPECT_EQ(legacy->preset_id, std::nullopt);
  EXPECT_TRUE(legacy->preset_modified);
  auto written = project_context_to_json(*legacy);
  EXPECT_THAT(written, HasSubstr("\"mode\": \"interview\""));
  EXPECT_EQ(written.find("unknown"), std::string::npos);

  // Three elements fill mode, customInstructions and job; the remaining fields take their
  // defaults. The nested job object may be partial in the same way.
  auto three = project_context_parse(R"(["call","x",{"link":"l"}])").value();
  EXPECT_EQ(three.mode, ContextMode::call);
  EXPECT_EQ(three.job.link, "l");
  EXPECT_EQ(three.language, "auto");

  // The id is kept exactly as read, and the check for path use happens in `preset_path_id`. Code
  // that builds a path must call that and handle an empty result rather than use the field.
  auto hostile = project_context_parse(R"({"presetId":"../../x"})").value();
  EXPECT_EQ(hostile.preset_id, "../../x");
  EXPECT_EQ(hostile.preset_path_id(), std::nullopt);
}

TEST(ProjectContext, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Leaving out `job`, `materials`, `mode` or `presetModified` gives a default, but writing null
  // there is an error. One incomplete material fails the whole context, even after a good one.
  const Case cases[] = {
      {R"({"job":null})", "invalid type: null, expected struct JobContext"},
      {R"({"materials":null})", "invalid type: null, expected a sequence"},
      {R"({"mode":null})", "expected value"},
      {R"({"mode":"Interview"})", "unknown variant `Interview`"},
      {R"({"language":"a","language":"b"})", "duplicate field `language`"},
      {R"({"materials":[{"id":"a","fileName":"b","mimeType":"c","localFileName":"d"},{"id":"a"}]})",
       "missing field `fileName`"},
      {R"({"presetModified":null})", "invalid type: null, expected a boolean"},
      {R"(["interview","",{},"auto","balanced",[],null,false,1])", "trailing characters"},
      {"null", "invalid type: null, expected struct ProjectContext"},
      {"{} {}", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_THAT(project_context_parse(c.text).error(), HasSubstr(c.expected)) << c.text;
  // The record has eight positions, so the ninth element is too many. The text reader calls it
  // trailing characters, the value reader gives the length.
  EXPECT_EQ(project_context_from_value(boost::json::parse(R"(["interview","",{},"auto","balanced",[],null,false,1])"))
                .error(),
            "invalid length 9, expected fewer elements in array");
  // The same null mode reads as `expected value` in the text reader.
  EXPECT_THAT(project_context_from_value(boost::json::parse(R"({"mode":null})")).error(),
              HasSubstr("invalid type: null, expected string or map"));
}

// The status carries the limits next to the data, so a changed limit must be changed here too. The
// total matches the other two: 5 materials of 5242880 bytes make 26214400.
TEST(ProjectContextStatus, CompactPayload) {
  ProjectContextStatus status;
  status.materials = {project_material_summary(material("m1", "m1.pdf", 3))};
  status.preset_modified = true;
  std::string text = project_context_status_to_json(status);
  EXPECT_EQ(text,
            R"({"mode":"interview","customInstructions":"","job":{"link":"","description":"","prepared":null},)"
            R"("language":"auto","responseLength":"balanced","materials":[{"id":"m1","fileName":"CV \"final\".pdf",)"
            R"("mimeType":"application/pdf","sizeBytes":3}],"maxMaterials":5,"maxMaterialBytes":5242880,)"
            R"("maxTotalMaterialBytes":26214400,"maxInstructionsChars":5000,"maxJobDescriptionChars":10000,)"
            R"("presetId":null,"presetModified":true})");
  EXPECT_EQ(text.find("localFileName"), std::string::npos);

  // An unset list leaves the key out, while a set but empty list writes `[]`. Readers of the
  // payload can tell the two apart, so do not fold them together.
  status.missing_materials = std::vector<MaterialReference>{};
  EXPECT_THAT(project_context_status_to_json(status), testing::EndsWith(R"("presetModified":true,"missingMaterials":[]})"));
  status.missing_materials->push_back({"m1", "a.pdf"});
  EXPECT_THAT(project_context_status_to_json(status),
              testing::EndsWith(R"("missingMaterials":[{"id":"m1","fileName":"a.pdf"}]})"));

  // The function writes one key with its array and no braces, so the caller must open the object
  // before it and close it after.
  std::string out;
  json::TextWriter writer(out);
  writer.begin_object();
  missing_materials_field_to_json(writer, {{"a", "b"}});
  writer.end_object();
  EXPECT_EQ(out, R"({"missingMaterials":[{"id":"a","fileName":"b"}]})");
}

// ---- presets ----------------------------------------------------------------------------------

StoredContextPreset sample_preset() {
  // Times are digit strings, not numbers; the preset reader refuses a JSON integer in their place.
  // `built_in` is left at its default.
  StoredContextPreset p;
  p.context = sample_context();
  p.created_at = "1734300000000";
  p.id = "preset-4242-1734300000000000000-0";
  p.name = "Sales call";
  p.updated_at = "1734300000001";
  return p;
}

TEST(ContextPresets, StateForms) {
  // The array form has one position, the preset list. So `[]` leaves the list out, `[[]]` gives an
  // empty one, and the two-element form further down fails with trailing characters.
  for (std::string_view empty : {"{}", R"({"presets": []})", "[]", "[[]]", R"({"x":1,"presets":[]})"}) {
    auto state = context_presets_state_parse(empty);
    ASSERT_TRUE(state.has_value()) << empty << ": " << state.error();
    EXPECT_TRUE(state->presets.empty());
  }
  // A missing list is empty, but a null one is an error.
  EXPECT_THAT(context_presets_state_parse(R"({"presets": null})").error(), HasSubstr("invalid type: null"));
  EXPECT_THAT(context_presets_state_parse(R"({"presets":[],"presets":[]})").error(),
              HasSubstr("duplicate field `presets`"));
  EXPECT_THAT(context_presets_state_parse("[[],[]]").error(), HasSubstr("trailing characters"));
  EXPECT_THAT(context_presets_state_parse("null").error(), HasSubstr("expected struct ContextPresetsState"));

  // Fills the in-memory members as well as the presets. Only `presets` reaches the written object,
  // so after the round trip `unreadable` is empty and `mode_repaired` is false.
  ContextPresetsState state;
  state.presets = {sample_preset(), sample_preset()};
  state.presets[1].built_in = true;
  state.presets[1].id = std::string(kBuiltInPresetId);
  state.unreadable.push_back(boost::json::parse(R"({"broken":true})"));
  state.mode_repaired = true;
  auto value = context_presets_state_to_json(state);
  // A size of one shows that no in-memory member slipped in under another key.
  ASSERT_EQ(value.as_object().size(), 1u);
  EXPECT_EQ(value.as_object().at("presets").as_array().size(), 2u);
  auto back = context_presets_state_parse(json::serialize(value, json::Style::indented));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->presets, state.presets);
  EXPECT_TRUE(back->unreadable.empty());
  EXPECT_FALSE(back->mode_repaired);
}

TEST(ContextPresets, PresetReadRules) {
  auto preset = sample_preset();
  auto value = stored_context_preset_to_value(preset);
  const auto& object = value.as_object();
  // The views point into the keys of `value`, which must therefore outlive this list. The expected
  // order is alphabetical, and the array form below uses the same order for its positions.
  std::vector<std::string_view> keys;
  for (const auto& entry : object) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string_view>{"builtIn", "context", "createdAt", "id", "name", "updatedAt"}));
  EXPECT_EQ(stored_context_preset_from_value(value).value(), preset);
  EXPECT_EQ(preset.path_id(), "preset-4242-1734300000000000000-0");

  // `builtIn` is the one key missing here and reads as false; the unknown `extra` is dropped when
  // the preset is written.
  auto without_built_in = boost::json::parse(R"({"context":{},"createdAt":"1","id":"p","name":"n","updatedAt":"2","extra":5})");
  auto read = stored_context_preset_from_value(without_built_in).value();
  EXPECT_FALSE(read.built_in);
  EXPECT_EQ(json::serialize(stored_context_preset_to_value(read)).find("extra"), std::string::npos);
  // The empty array in second place is a context in array form with nothing given, so it equals
  // the default context.
  auto array = stored_context_preset_from_value(boost::json::parse(R"([true,[],"1","p","n","2"])")).value();
  EXPECT_TRUE(array.built_in);
  EXPECT_EQ(array.context, project_context_default());

  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // `[]` and `[true]` both report length 1: `builtIn` can default, so the first position that must
  // be filled is the next one, `context`. A wrong type is found before the length is judged, which
  // is why `["true"]` complains about the string. With `context` and `id` both missing, `context`
  // is named.
  const Case cases[] = {
      {R"({"builtIn":"true","context":{},"createdAt":"1","id":"p","name":"n","updatedAt":"2"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"createdAt":"1","name":"n","updatedAt":"2"})", "missing field `context`"},
      {R"({"context":{},"createdAt":"1","updatedAt":"2"})", "missing field `id`"},
      {R"({"context":{},"createdAt":1734300000000,"id":"p","name":"n","updatedAt":"2"})",
       "invalid type: integer `1734300000000`, expected a string"},
      {R"(["true"])", "invalid type: string \"true\", expected a boolean"},
      {"[true]", "invalid length 1, expected struct StoredContextPreset with 6 elements"},
      {"[]", "invalid length 1, expected struct StoredContextPreset with 6 elements"},
      {R"([true,{},"1","p","n","2",0])", "invalid length 7, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct StoredContextPreset"},
  };
  for (const auto& c : cases) {
    // Value errors have no position, so the complete message can be compared.
    EXPECT_EQ(stored_context_preset_from_value(boost::json::parse(c.text)).error(), c.expected) << c.text;
  }
  // The same seven-element array as in the table, now inside a file and worded by the text reader.
  EXPECT_THAT(context_presets_state_parse(R"({"presets":[[true,{},"1","p","n","2",0]]})").error(),
              HasSubstr("trailing characters"));
  // One unreadable preset fails the whole file in the text reader.
  EXPECT_THAT(context_presets_state_parse(R"({"presets":[{"context":{},"createdAt":"1","id":"p","name":"n",)"
                                          R"("updatedAt":"2"},{"context":{"mode":"nope"}}]})")
                  .error(),
              HasSubstr("unknown variant `nope`"));
}

TEST(ContextPresets, Summaries) {
  auto preset = sample_preset();
  // Instructions made of nothing but white space count as none, so a summary does not announce
  // text that a user cannot see.
  preset.context.custom_instructions = "   \n";
  auto summary = context_preset_summary(preset);
  EXPECT_FALSE(summary.has_instructions);
  EXPECT_EQ(summary.material_count, 2u);
  // U+00A0 is a no-break space outside ASCII. With an `x` after it there are instructions; with
  // only a tab after it there are none, so the check has to know Unicode white space and not just
  // ASCII bytes.
  preset.context.custom_instructions = "\u00a0x";
  EXPECT_TRUE(context_preset_summary(preset).has_instructions);
  preset.context.custom_instructions = "\u00a0\t";
  EXPECT_FALSE(context_preset_summary(preset).has_instructions);

  EXPECT_EQ(context_preset_summaries_to_json({}), "[]");
  // The values are given by position, in the order of the written keys. Several neighbours are
  // strings, so reordering the members could swap them without a compile error.
  EXPECT_EQ(context_preset_summaries_to_json({{"1", false, "p", true, 0, "n \"q\"", "2"}}),
            R"([{"createdAt":"1","hasInstructions":false,"id":"p","isBuiltIn":true,"materialCount":0,)"
            R"("name":"n \"q\"","updatedAt":"2"}])");
}

}  // namespace
}  // namespace tolvek::records

namespace tolvek::records {
namespace {

// The text reader and the parsed-value reader accept the same inputs and give the same records.
TEST(ProjectContext, TextAndValueReadersAgree) {
  // The third input uses the array form at each level, with a job and a material nested as arrays.
  // The fourth fills `prepared` and uses `sales`, a name that is not written back.
  const std::string_view inputs[] = {
      "{}",
      "[]",
      R"(["codingInterview","x",["l","d",null],"en","concise",[["i","f","m","l",3]],"p",true])",
      R"({"job":{"link":"l","prepared":{"sourceHash":"h","version":2,"brief":"b"}},"mode":"sales"})",
      R"({"materials":[{"id":"a","fileName":"b","mimeType":"c","localFileName":"d","sizeBytes":7}]})",
  };
  for (auto input : inputs) {
    auto from_text = project_context_parse(input);
    ASSERT_TRUE(from_text.has_value()) << input << ": " << from_text.error();
    auto from_value = project_context_from_value(boost::json::parse(input));
    ASSERT_TRUE(from_value.has_value()) << input << ": " << from_value.error();
    EXPECT_EQ(*from_text, *from_value) << input;
    // Records are compared here, not texts: `sales` returns as `call`, which is the same value.
    EXPECT_EQ(project_context_parse(project_context_to_json(*from_text)).value(), *from_text) << input;
  }
  // Only the failure itself is compared, since the two readers word their messages differently.
  const std::string_view failing[] = {R"({"job":null})", R"({"materials":[{}]})", R"({"presetModified":1})",
                                      R"({"language":5})", "true"};
  for (auto input : failing) {
    EXPECT_FALSE(project_context_parse(input).has_value()) << input;
    EXPECT_FALSE(project_context_from_value(boost::json::parse(input)).has_value()) << input;
  }
}

}  // namespace
}  // namespace tolvek::records
