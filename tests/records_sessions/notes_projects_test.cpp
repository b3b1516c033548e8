// projects.json: notes, projects and the root, with the older key names.

#include <gtest/gtest.h>

#include "records/notes_projects.hpp"
#include "support.hpp"

namespace tolvek::records::testing {
namespace {

// Holds only the keys a note must have. The two capture lists and readOnly are left out so that
// their defaults come into play.
const std::string note = R"({"id":"n1","title":"N","text":"","updatedAt":"u"})";

// Reads from an already parsed value, so errors carry no line or column. The text must be valid
// JSON, as the parsed value is used directly.
Result<ProjectsState> read_projects(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return projects_state_from_value(*v);
}

TEST(ProjectsState, OlderNamesAreReadAndWrittenUnderTheCurrentOnes) {
  // `activeCardByProject` and `cards` are the older names of `activeNoteByProject` and `notes`.
  // The two map entries are deliberately out of order.
  const std::string text = R"({"activeCardByProject":{"p2":"n2","p1":"n1"},"projects":[{"id":"p1","name":"P","cards":[)" +
                           note + R"(],"updatedAt":"u"}]})";
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // Asked of the raw value, because the record made from it no longer shows which names the text
  // used.
  EXPECT_TRUE(projects_value_uses_older_names(*v));
  auto s = projects_state_from_value(*v);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->active_note_by_project.at("p1"), "n1");
  ASSERT_EQ(s->projects.size(), 1u);
  ASSERT_EQ(s->projects[0].notes.size(), 1u);
  EXPECT_FALSE(s->projects[0].notes[0].read_only);
  EXPECT_FALSE(s->active_project_id);
  // The map entries come out sorted, p1 before p2, whatever order they had in the input. Defaults
  // are written in full: empty lists, false, and null for the absent active project.
  EXPECT_EQ(projects_state_to_pretty_text(*s),
            "{\n"
            "  \"activeNoteByProject\": {\n"
            "    \"p1\": \"n1\",\n"
            "    \"p2\": \"n2\"\n"
            "  },\n"
            "  \"activeProjectId\": null,\n"
            "  \"projects\": [\n"
            "    {\n"
            "      \"id\": \"p1\",\n"
            "      \"name\": \"P\",\n"
            "      \"notes\": [\n"
            "        {\n"
            "          \"captureSessionStarts\": [],\n"
            "          \"captureSessionTimestamps\": [],\n"
            "          \"id\": \"n1\",\n"
            "          \"readOnly\": false,\n"
            "          \"title\": \"N\",\n"
            "          \"text\": \"\",\n"
            "          \"updatedAt\": \"u\"\n"
            "        }\n"
            "      ],\n"
            "      \"updatedAt\": \"u\"\n"
            "    }\n"
            "  ],\n"
            "  \"seededProjectIds\": []\n"
            "}");
  auto again = json::parse(projects_state_to_pretty_text(*s));
  ASSERT_TRUE(again);
  // One write is enough to move a text to the current names, so the check does not report it
  // again.
  EXPECT_FALSE(projects_value_uses_older_names(*again));
  auto back = projects_state_from_value(*again);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == *s);
}

TEST(ProjectsState, ArrayForms) {
  // Arrays fill the fields in the order they are written, at the root, in the project and in the
  // note. The root leaves out its fourth element, the seeded ids, which default to an empty list.
  auto s = read_projects(R"([{},null,[["p","P",[[[1,2],["t"],"n",true,"N","x","u"]],"u"]]])");
  ASSERT_TRUE(s) << s.error();
  const auto& n = s->projects.at(0).notes.at(0);
  EXPECT_EQ(n.capture_session_starts, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(n.read_only);
  EXPECT_TRUE(s->seeded_project_ids.empty());
}

TEST(ProjectsState, Failures) {
  const std::string projects = R"("projects":[{"id":"p","name":"P","notes":[NOTE],"updatedAt":"u"}])";
  auto with_note = [&](const std::string& n) {
    std::string p = projects;
    // Puts the note under test in place of the four-letter marker; the search is case-sensitive,
    // so the key `notes` is not hit.
    p.replace(p.find("NOTE"), 4, n);
    return R"({"activeNoteByProject":{},)" + p + "}";
  };
  // The older and current names fill one field, so using both is a duplicate, reported under the
  // current name. A short array reports the index of the first element it cannot do without:
  // `[[],[],"n"]` has three, but readOnly at index 3 has a default, so the error says 4, where the
  // title is due. The active project may be absent from an object, yet in an array its place must
  // be filled, hence length 1 for `[{}]`.
  expect_value_failures<ProjectsState>({
      {"null", "invalid type: null, expected struct ProjectsState"},
      {"{}", "missing field `activeNoteByProject`"},
      {R"({"activeNoteByProject":{}})", "missing field `projects`"},
      {R"({"activeNoteByProject":{},"activeCardByProject":{},"projects":[]})", "duplicate field `activeNoteByProject`"},
      {R"({"activeNoteByProject":null,"projects":[]})", "invalid type: null, expected a map"},
      {R"({"activeNoteByProject":{"p":5},"projects":[]})", "invalid type: integer `5`, expected a string"},
      {R"({"activeNoteByProject":{},"projects":[],"seededProjectIds":null})", "invalid type: null, expected a sequence"},
      {R"({"activeNoteByProject":{},"projects":[5]})", "invalid type: integer `5`, expected struct StoredProject"},
      {R"({"activeNoteByProject":{},"projects":[{"id":"p","name":"P","updatedAt":"u"}]})", "missing field `notes`"},
      {R"({"activeNoteByProject":{},"projects":[{"id":"p","name":"P","notes":[],"cards":[],"updatedAt":"u"}]})",
       "duplicate field `notes`"},
      {with_note("5"), "invalid type: integer `5`, expected struct StoredNote"},
      {with_note(R"({"id":"n","title":"","text":"","updatedAt":"","readOnly":null})"),
       "invalid type: null, expected a boolean"},
      {with_note(R"({"id":"n","title":"","text":"","updatedAt":"","captureSessionStarts":[-1]})"),
       "invalid value: integer `-1`, expected u64"},
      {with_note(R"({"id":"n","title":"","text":"","updatedAt":"","captureSessionTimestamps":[null]})"),
       "invalid type: null, expected a string"},
      {with_note(R"([[],[],"n"])"), "invalid length 4, expected struct StoredNote with 7 elements"},
      {with_note(R"([[],[],"n",false,"t","x","u",8])"), "invalid length 8, expected fewer elements in array"},
      {with_note("{}"), "missing field `id`"},
      {R"([{}])", "invalid length 1, expected struct ProjectsState with 4 elements"},
      {R"([{},null])", "invalid length 2, expected struct ProjectsState with 4 elements"},
      {R"([])", "invalid length 0, expected struct ProjectsState with 4 elements"},
      {R"([{},null,[],[],5])", "invalid length 5, expected fewer elements in array"},
      {R"({"activeNoteByProject":{},"projects":[["p","P"]]})",
       "invalid length 2, expected struct StoredProject with 4 elements"},
  });
}

// The writers take their indentation from the writer they are given, so a note or project can be
// placed inside a larger document.
TEST(ProjectsState, NoteAndProjectWritersNestAtTheEnclosingDepth) {
  StoredNote n{{7}, {}, "n", false, "", "", "u"};
  std::string out;
  json::TextWriter writer(out, json::Style::indented);
  // The open array puts the note one level deep: its braces are indented by two spaces and its
  // keys by four.
  writer.begin_array();
  stored_note_write_pretty(writer, n);
  writer.end_array();
  EXPECT_EQ(out, "[\n  {\n    \"captureSessionStarts\": [\n      7\n    ],\n    \"captureSessionTimestamps\": [],\n"
                 "    \"id\": \"n\",\n    \"readOnly\": false,\n    \"title\": \"\",\n    \"text\": \"\",\n"
                 "    \"updatedAt\": \"u\"\n  }\n]");
  std::string project_text;
  json::TextWriter project_writer(project_text, json::Style::indented);
  stored_project_write_pretty(project_writer, StoredProject{"p", "P", {n}, "u"});
  EXPECT_EQ(project_text.find("cards"), std::string::npos);
  // Here the project is at the top level, so its keys have two spaces, the notes in its list four,
  // and their keys six.
  EXPECT_NE(project_text.find("\"notes\": [\n    {\n      \"captureSessionStarts\""), std::string::npos) << project_text;
}

}  // namespace
}  // namespace tolvek::records::testing
