// The preset commands through the real dispatcher: the catalogue, attaching and saving back, the
// field edits and the documents of a preset, with their refusals and what they leave on disk.
#include <gtest/gtest.h>

#include "context_command_fixture.hpp"

namespace tolvek::context::test {
namespace {

// These refusal texts are compared whole with the answer's error, so a changed word on the command
// side fails the tests that use them.
const std::string kLocked = "The default preset cannot be modified";
const std::string kGone = "The context preset no longer exists";
const std::string kBadId = "Invalid context preset identifier";

// Counts pieces, not bytes. With a piece such as "é", which takes two bytes in UTF-8, repeat("é",
// 80) is 80 characters but 160 bytes, and that is how the limit tests tell a character count from
// a byte count.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The comparison is on serialized text, so it pins the order of the keys and the fact that times
// are strings, not just the values. The last check makes listing a pure read: the built-in preset
// is answered without being saved.
TEST_F(ContextCommandTest, WithoutAFileTheListHoldsTheDefaultPresetAloneAndNothingIsWritten) {
  const auto list = list_of(call("context_presets_list"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(bj::serialize(list[0]),
            R"({"createdAt":"0","hasInstructions":false,"id":"preset-default","isBuiltIn":true,"materialCount":0,)"
            R"("name":"Default","updatedAt":"0"})");
  EXPECT_FALSE(stdfs::exists(presets_file()));
}

// The data separates the sort keys. As text "100" would come before "99", so preset-a ahead of
// preset-b shows a numeric comparison. preset-c and preset-d share the time 5 and stand in the
// file as d, c, so the identifier has to decide. A time that is no number, "abc", sorts ahead of
// 5.
TEST_F(ContextCommandTest, TheListPutsBuiltInPresetsFirstThenCreationTimeAsANumberThenIdentifier) {
  put_file(presets_file(), R"({"presets":[
    {"id":"preset-b","name":"B","createdAt":"100","updatedAt":"100","context":{}},
    {"id":"preset-a","name":"A","createdAt":"99","updatedAt":"99","context":{}},
    {"id":"preset-x","name":"X","createdAt":"abc","updatedAt":"1","context":{}},
    {"id":"preset-d","name":"D","createdAt":"5","updatedAt":"5","context":{}},
    {"id":"preset-c","name":"C","createdAt":"5","updatedAt":"5","context":{"customInstructions":"  x "}}]})");
  const auto list = list_of(call("context_presets_list"));
  std::vector<std::string> ids;
  for (const auto& p : list) ids.emplace_back(p.at("id").as_string());
  EXPECT_EQ(ids,
            (std::vector<std::string>{"preset-default", "preset-x", "preset-c", "preset-d", "preset-a", "preset-b"}));
  // Index 2 is preset-c, whose instructions are "  x ": text surrounded by spaces still counts as
  // instructions.
  EXPECT_TRUE(list[2].at("hasInstructions").as_bool());
}

// The new preset is expected at index 1 because the built-in one is listed first whatever the
// creation times are.
TEST_F(ContextCommandTest, CreateEmptyTrimsAndChecksTheNameBeforeAnythingIsRead) {
  const auto list = list_of(call("context_preset_create_empty", {{"name", "  Sales \t"}}));
  ASSERT_EQ(list.size(), 2u);
  const auto& created = list[1].as_object();
  EXPECT_EQ(created.at("name").as_string(), "Sales");
  EXPECT_FALSE(created.at("isBuiltIn").as_bool());
  EXPECT_EQ(created.at("createdAt"), created.at("updatedAt"));
  EXPECT_TRUE(std::string(created.at("id").as_string()).starts_with("preset-"));
  // The documents directory exists from creation on, before a first upload.
  EXPECT_TRUE(stdfs::is_directory(preset_dir(std::string(created.at("id").as_string()))));

  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // The cases run in order against one store that already holds "Sales" and the built-in
  // "Default", so the last three collide without regard to case. The pair of 80 and 81 "é" puts
  // the limit on characters: 80 of them are already 160 bytes and still pass.
  const Case cases[] = {
      {"", "Preset name is required"},
      {" \n ", "Preset name is required"},
      {repeat("é", 80), ""},
      {repeat("é", 81), "Preset names are limited to 80 characters"},
      {"default", "A preset with this name already exists"},
      {"DEFAULT", "A preset with this name already exists"},
      {"SALES", "A preset with this name already exists"},
  };
  for (const auto& c : cases) {
    const auto answer = call("context_preset_create_empty", {{"name", c.name}});
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.name << answer.json;
    } else {
      EXPECT_EQ(error_of(answer), c.error) << c.name;
    }
  }
  // An unreadable presets file is only looked at once the name has passed.
  put_file(presets_file(), "not json");
  EXPECT_EQ(error_of(call("context_preset_create_empty", {{"name", " "}})), "Preset name is required");
  // The refused call must also leave the unreadable file byte for byte as it was, not replace it
  // with a fresh one.
  EXPECT_EQ(file_text(presets_file()), "not json");
  // A name of the wrong type and a missing name are both refused. The message is left open here,
  // since just the failure matters.
  EXPECT_FALSE(call("context_preset_create_empty", {{"name", 5}}).ok);
  EXPECT_FALSE(call("context_preset_create_empty", bj::object{}).ok);
}

TEST_F(ContextCommandTest, DuplicateNamesTheCopyAfterItsSourceAndCopiesItsDocuments) {
  // A null sourceContextId means the same as leaving it out, as in the next call: the content
  // comes from the preset itself.
  auto list = list_of(call("context_preset_duplicate", {{"presetId", "preset-default"}, {"sourceContextId", nullptr}}));
  const std::string copy = id_named(list, "Default copy");
  // "Default copy" is taken by now, so the second copy gets a number. Copying the copy further
  // down appends to its full name instead, giving "Default copy copy".
  list = list_of(call("context_preset_duplicate", {{"presetId", "preset-default"}}));
  id_named(list, "Default copy 2");
  list = list_of(call("context_preset_duplicate", {{"presetId", copy}}));
  id_named(list, "Default copy copy");
  // The flag is not inherited: copies made from the built-in preset are ordinary ones that can be
  // edited and deleted.
  for (const auto& p : list) {
    if (p.at("id").as_string() != "preset-default") {
      EXPECT_FALSE(p.at("isBuiltIn").as_bool());
    }
  }

  // The copy's name has to fit the 80 character limit too. " copy" takes 5, so the 80 letter
  // source name is cut to 75 before the suffix is added.
  const std::string long_id = create_preset(repeat("n", 80));
  list = list_of(call("context_preset_duplicate", {{"presetId", long_id}}));
  id_named(list, repeat("n", 75) + " copy");
  // Here the cut falls inside the spaces: 74 letters, two spaces and "tail" make 80 characters,
  // and the first 75 end in a space. That space is dropped before " copy" is added, which leaves
  // 79 characters and a single space in between.
  const std::string spaced_id = create_preset(repeat("s", 74) + "  tail");
  list = list_of(call("context_preset_duplicate", {{"presetId", spaced_id}}));
  id_named(list, repeat("s", 74) + " copy");

  // A preset's documents are copied under new names; the copy holds them on its own.
  const std::string source = create_preset("With documents");
  ASSERT_TRUE(upload_to_preset(source, "notes.txt", "preset notes").ok);
  list = list_of(call("context_preset_duplicate", {{"presetId", source}}));
  const std::string copied = id_named(list, "With documents copy");
  const auto files = entries_of(preset_dir(copied));
  // Has to be an ASSERT, because files[0] is read on the next line.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(file_text(preset_dir(copied) / files[0]), "preset notes");
  // Both directories hold one file, so unequal lists mean that the stored names differ while the
  // content is the same.
  EXPECT_NE(files, entries_of(preset_dir(source)));

  // The two refusals differ by form: "preset-nothing" is well formed but unknown, while the
  // underscore in "preset_1" already fails the identifier check.
  EXPECT_EQ(error_of(call("context_preset_duplicate", {{"presetId", "preset-nothing"}})), kGone);
  EXPECT_EQ(error_of(call("context_preset_duplicate", {{"presetId", "preset_1"}})), kBadId);
}

// Two sources are mixed here: the preset gives the name and has to exist, while instructions and
// documents come from the project.
TEST_F(ContextCommandTest, DuplicateWithAProjectTakesTheProjectsContentAndThePresetsName) {
  const std::string named_after = create_preset("Interview");
  ASSERT_TRUE(call("project_context_set_instructions", {{"projectId", "p1"}, {"customInstructions", "Be brief"}}).ok);
  ASSERT_TRUE(upload_to_project("p1", "cv.md", "# CV").ok);
  auto list = list_of(call("context_preset_duplicate", {{"presetId", named_after}, {"sourceContextId", "p1"}}));
  const std::string copy = id_named(list, "Interview copy");
  // The list carries a document count and a flag but not the content itself, so the copy is
  // applied to an unused project to read back what it holds.
  const auto status = status_of(call("context_preset_apply", {{"presetId", copy}, {"targetContextId", "p2"}}));
  EXPECT_EQ(status.at("customInstructions").as_string(), "Be brief");
  ASSERT_EQ(status.at("materials").as_array().size(), 1u);
  EXPECT_EQ(status.at("materials").as_array()[0].at("fileName").as_string(), "cv.md");

  // A project with no saved context gives the default content.
  list = list_of(call("context_preset_duplicate", {{"presetId", named_after}, {"sourceContextId", "never-used"}}));
  // The number shows that the name is still taken from the preset and still checked against
  // "Interview copy" from the first half.
  const std::string empty_copy = id_named(list, "Interview copy 2");
  const auto empty_status =
      status_of(call("context_preset_apply", {{"presetId", empty_copy}, {"targetContextId", "p3"}}));
  EXPECT_EQ(empty_status.at("materials").as_array().size(), 0u);
  EXPECT_EQ(empty_status.at("customInstructions").as_string(), "");
  // An empty sourceContextId is not treated like null or a missing one. It goes through the
  // project identifier check and is refused there.
  EXPECT_EQ(error_of(call("context_preset_duplicate", {{"presetId", named_after}, {"sourceContextId", ""}})),
            "Invalid project identifier");
  // The project p1 is usable, yet the call fails: content from a project does not make up for an
  // unknown preset.
  EXPECT_EQ(error_of(call("context_preset_duplicate", {{"presetId", "preset-gone"}, {"sourceContextId", "p1"}})),
            kGone);
}

// Each refusal near the end pairs two faults or isolates one, so the message shows which check
// runs first. Reordering the checks in the command changes these answers.
TEST_F(ContextCommandTest, RenameChecksIdentifierThenNameThenTheOtherPresets) {
  const std::string sales = create_preset("Sales");
  create_preset("Support");
  const auto before = list_of(call("context_presets_list"));
  std::string updated_before;
  for (const auto& p : before)
    if (p.at("id").as_string() == sales) updated_before = p.at("updatedAt").as_string();

  // The new name equals the preset's own name apart from case and spaces. It is accepted, so the
  // duplicate check has to leave out the preset being renamed.
  const auto list = list_of(call("context_preset_rename", {{"presetId", sales}, {"name", " SALES "}}));
  for (const auto& p : list) {
    if (p.at("id").as_string() != sales) continue;
    EXPECT_EQ(p.at("name").as_string(), "SALES");
    // Times are decimal strings, so they are converted before comparing. The growth is strict,
    // even when create and rename fall on the same clock reading.
    EXPECT_GT(std::stoull(std::string(p.at("updatedAt").as_string())), std::stoull(updated_before));
  }
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", sales}, {"name", "support"}})),
            "A preset with this name already exists");
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", "preset-default"}, {"name", "Mine"}})), kLocked);
  // The name is empty as well, but the malformed identifier is reported, so its form is checked
  // before the name.
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", "my-preset"}, {"name", ""}})), kBadId);
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", "preset_1"}, {"name", ""}})), kBadId);
  // With a well formed but unknown identifier the empty name is reported first. Once the name is
  // valid, the next line gets the missing preset instead, so the lookup comes after both checks.
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", "preset-unknown"}, {"name", ""}})),
            "Preset name is required");
  EXPECT_EQ(error_of(call("context_preset_rename", {{"presetId", "preset-unknown"}, {"name", "X"}})), kGone);
}

TEST_F(ContextCommandTest, DeleteRemovesThePresetAndItsDocumentsButNoProject) {
  const std::string id = create_preset("Old");
  ASSERT_TRUE(upload_to_preset(id, "a.txt", "aaa").ok);
  ASSERT_TRUE(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "linked"}}).ok);
  // Taken after the apply, so it contains the link to the preset. The comparison after the delete
  // then proves that the link is left in the project's file.
  const std::string linked_before = file_text(project_file("linked"));

  const auto list = list_of(call("context_preset_delete", {{"presetId", id}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(stdfs::exists(preset_dir(id)));
  // The parent directory has to be empty as well, so documents that were merely moved aside under
  // another name would be noticed.
  EXPECT_EQ(entries_of(data_ / "context-preset-materials"), std::vector<std::string>{});
  EXPECT_EQ(file_text(project_file("linked")), linked_before);
  EXPECT_EQ(error_of(call("context_preset_delete", {{"presetId", id}})), kGone);
  EXPECT_EQ(error_of(call("context_preset_delete", {{"presetId", "preset-default"}})), kLocked);
  // The project now falls back to its own (default) context.
  const auto status = status_of(call("project_context_status", {{"projectId", "linked"}}));
  // The delete did not touch the project's file, which still names the preset. The null therefore
  // comes from reading the status, where a link to a preset that no longer exists is not reported.
  EXPECT_TRUE(status.at("presetId").is_null());
  EXPECT_FALSE(status.at("presetModified").as_bool());
}

// The project is first given a language and a document of its own, so that leftovers would show
// up: after the apply neither "de" nor own.txt may remain.
TEST_F(ContextCommandTest, ApplyReplacesTheProjectsOwnContextWithTheLinkAndAnswersThePresetsContent) {
  const std::string id = create_preset("Calls");
  ASSERT_TRUE(call("context_preset_set_mode", {{"presetId", id}, {"mode", "call"}}).ok);
  ASSERT_TRUE(call("context_preset_set_instructions", {{"presetId", id}, {"customInstructions", "Preset rules"}}).ok);
  ASSERT_TRUE(upload_to_preset(id, "deck.txt", "slides").ok);
  ASSERT_TRUE(call("project_context_set_language", {{"projectId", "p"}, {"language", "de"}}).ok);
  ASSERT_TRUE(upload_to_project("p", "own.txt", "own").ok);

  const auto status = status_of(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "p"}}));
  EXPECT_EQ(status.at("mode").as_string(), "call");
  EXPECT_EQ(status.at("customInstructions").as_string(), "Preset rules");
  // The preset was never given a language, so "auto" is its own value. A merge of both contexts
  // would have answered "de".
  EXPECT_EQ(status.at("language").as_string(), "auto");
  EXPECT_EQ(status.at("presetId").as_string(), id);
  EXPECT_FALSE(status.at("presetModified").as_bool());
  EXPECT_FALSE(status.contains("missingMaterials"));
  EXPECT_EQ(status.at("materials").as_array().size(), 1u);
  // The project's document directory goes away with its own context. The one document in the
  // answer is the preset's.
  EXPECT_FALSE(stdfs::exists(project_dir("p")));
  // The saved project file holds the link and default fields, not a copy of the preset's content.
  // "Preset rules" is in the answer but not in this file, so the status has to be built from the
  // preset.
  const auto file = bj::parse(file_text(project_file("p"))).as_object();
  EXPECT_EQ(file.at("presetId").as_string(), id);
  EXPECT_EQ(file.at("customInstructions").as_string(), "");
  EXPECT_EQ(file.at("language").as_string(), "auto");

  // The built-in preset may be applied.
  EXPECT_EQ(status_of(call("context_preset_apply", {{"presetId", "preset-default"}, {"targetContextId", "p"}}))
                .at("presetId")
                .as_string(),
            "preset-default");
}

// Applying discards the project's own context, so whatever can fail has to fail before that. The
// file text and the document directory of "keep" are compared at the end.
TEST_F(ContextCommandTest, ApplyRefusesBeforeTouchingTheTarget) {
  const std::string id = create_preset("Docs");
  ASSERT_TRUE(upload_to_preset(id, "gone.txt", "soon gone").ok);
  ASSERT_TRUE(upload_to_project("keep", "mine.txt", "mine").ok);
  const std::string before = file_text(project_file("keep"));

  // Project identifiers are limited in form and length: a slash is refused, and so is a name of 65
  // letters.
  EXPECT_EQ(error_of(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "a/b"}})),
            "Invalid project identifier");
  EXPECT_EQ(error_of(call("context_preset_apply", {{"presetId", id}, {"targetContextId", std::string(65, 'a')}})),
            "Invalid project identifier");
  EXPECT_EQ(error_of(call("context_preset_apply", {{"presetId", "my-preset"}, {"targetContextId", "keep"}})), kBadId);
  // Removes the stored files behind the command's back. The presets file still lists gone.txt, so
  // the apply gets as far as reading the document and fails there.
  for (const auto& f : entries_of(preset_dir(id))) stdfs::remove(preset_dir(id) / f);
  const std::string error = error_of(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "keep"}}));
  // The message uses the name the user uploaded, not the stored one. What follows the colon
  // describes the read failure and is not pinned.
  EXPECT_TRUE(error.starts_with("Could not read gone.txt: ")) << error;
  EXPECT_EQ(file_text(project_file("keep")), before);
  EXPECT_EQ(entries_of(project_dir("keep")).size(), 1u);
}

TEST_F(ContextCommandTest, SaveCurrentWritesAnEditedProjectBackIntoItsPreset) {
  const std::string id = create_preset("Shared");
  ASSERT_TRUE(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "editor"}}).ok);
  // A project edit makes an own copy of the preset's context…
  ASSERT_TRUE(call("project_context_detach_preset", {{"projectId", "editor"}, {"presetId", "preset-other"}}).ok);
  // The detach above names "preset-other", which is not the linked preset, and the link survives
  // it: this edit is reported as a modification, and the save below still reaches the right
  // preset.
  auto edited =
      status_of(call("project_context_set_instructions", {{"projectId", "editor"}, {"customInstructions", "New"}}));
  EXPECT_TRUE(edited.at("presetModified").as_bool());
  ASSERT_TRUE(upload_to_project("editor", "new.txt", "fresh").ok);

  // …which saving puts into the preset, with copies of the documents.
  const auto saved = status_of(call("context_preset_save_current", {{"sourceContextId", "editor"}}));
  EXPECT_FALSE(saved.at("presetModified").as_bool());
  EXPECT_EQ(saved.at("presetId").as_string(), id);
  // Applying to a further project reads the preset's content independently of "editor", whose own
  // status would show "New" in either case.
  const auto follower = status_of(call("context_preset_apply", {{"presetId", id}, {"targetContextId", "follower"}}));
  EXPECT_EQ(follower.at("customInstructions").as_string(), "New");
  ASSERT_EQ(entries_of(preset_dir(id)).size(), 1u);
  EXPECT_EQ(file_text(preset_dir(id) / entries_of(preset_dir(id))[0]), "fresh");

  // A project without a preset, or on the built-in one, is answered as it is and nothing is written.
  ASSERT_TRUE(call("project_context_set_language", {{"projectId", "alone"}, {"language", "fr"}}).ok);
  const std::string alone = file_text(project_file("alone"));
  const auto presets_before = file_text(presets_file());
  EXPECT_EQ(status_of(call("context_preset_save_current", {{"sourceContextId", "alone"}})).at("language").as_string(),
            "fr");
  // A project that was never used gets a successful answer too, and asking must not create its
  // file.
  EXPECT_TRUE(call("context_preset_save_current", {{"sourceContextId", "never"}}).ok);
  EXPECT_FALSE(stdfs::exists(project_file("never")));
  EXPECT_EQ(file_text(project_file("alone")), alone);
  EXPECT_EQ(file_text(presets_file()), presets_before);

  // A deleted preset is reported; the project keeps its file.
  ASSERT_TRUE(call("project_context_set_mode", {{"projectId", "editor"}, {"mode", "quizTest"}}).ok);
  const std::string editor_before = file_text(project_file("editor"));
  ASSERT_TRUE(call("context_preset_delete", {{"presetId", id}}).ok);
  // The preset is gone, and the edited content now exists in the project alone. The save therefore
  // fails instead of recreating the preset, and the project's file has to stay as it was.
  EXPECT_EQ(error_of(call("context_preset_save_current", {{"sourceContextId", "editor"}})), kGone);
  EXPECT_EQ(file_text(project_file("editor")), editor_before);
}

TEST_F(ContextCommandTest, FieldEditsChangeOnlyWhatDiffersAndAdvanceTheChangeTime) {
  const std::string id = create_preset("Fields");
  // Returns an empty string when the preset is not listed. std::stoull throws on that, so a
  // vanished preset fails the test instead of passing a comparison.
  auto updated_at = [&] {
    for (const auto& p : list_of(call("context_presets_list")))
      if (p.at("id").as_string() == id) return std::string(p.at("updatedAt").as_string());
    return std::string();
  };
  const std::string created = updated_at();
  const std::string file_before = file_text(presets_file());
  // Equal values, also through the other names of a mode, write nothing.
  EXPECT_EQ(status_of(call("context_preset_set_mode", {{"presetId", id}, {"mode", "hiringInterview"}}))
                .at("mode")
                .as_string(),
            "interview");
  EXPECT_TRUE(call("context_preset_set_response_length", {{"presetId", id}, {"responseLength", "balanced"}}).ok);
  EXPECT_TRUE(call("context_preset_set_language", {{"presetId", id}, {"language", "auto"}}).ok);
  EXPECT_TRUE(call("context_preset_set_instructions", {{"presetId", id}, {"customInstructions", "  "}}).ok);
  EXPECT_TRUE(call("context_preset_set_job", {{"presetId", id}, {"job", {{"link", ""}, {"description", ""}}}}).ok);
  EXPECT_EQ(file_text(presets_file()), file_before);

  // "sales" is read as "call", which differs from "interview", so this call does write.
  // "marketing" further down is read as "call" too and must therefore leave the change time alone.
  const auto status = status_of(call("context_preset_set_mode", {{"presetId", id}, {"mode", "sales"}}));
  EXPECT_EQ(status.at("mode").as_string(), "call");
  EXPECT_EQ(status.at("presetId").as_string(), id);
  // Editing the preset itself is no deviation from it, so the modified flag stays off, unlike
  // after an edit through a project.
  EXPECT_FALSE(status.at("presetModified").as_bool());
  const std::string after_mode = updated_at();
  EXPECT_GT(std::stoull(after_mode), std::stoull(created));
  EXPECT_TRUE(call("context_preset_set_mode", {{"presetId", id}, {"mode", "marketing"}}).ok);
  EXPECT_EQ(updated_at(), after_mode);

  EXPECT_EQ(status_of(call("context_preset_set_response_length", {{"presetId", id}, {"responseLength", "detailed"}}))
                .at("responseLength")
                .as_string(),
            "detailed");
  EXPECT_EQ(
      status_of(call("context_preset_set_language", {{"presetId", id}, {"language", "en"}})).at("language").as_string(),
      "en");
  EXPECT_EQ(status_of(call("context_preset_set_instructions", {{"presetId", id}, {"customInstructions", " Hi \n"}}))
                .at("customInstructions")
                .as_string(),
            "Hi");
  const std::string after_instructions = updated_at();
  // The comparison uses the trimmed text: "Hi  " becomes the stored "Hi", so nothing is written
  // and the time stands still.
  EXPECT_EQ(status_of(call("context_preset_set_instructions", {{"presetId", id}, {"customInstructions", "Hi  "}}))
                .at("customInstructions")
                .as_string(),
            "Hi");
  EXPECT_EQ(updated_at(), after_instructions);
  const auto job = status_of(
      call("context_preset_set_job", {{"presetId", id},
                                      {"job",
                                       {{"link", " https://jobs.example/1 "},
                                        {"description", "Role"},
                                        {"prepared", {{"sourceHash", "x"}, {"version", 2}, {"brief", "forged"}}}}}}));
  EXPECT_EQ(job.at("job").at("link").as_string(), "https://jobs.example/1");
  EXPECT_TRUE(job.at("job").at("prepared").is_null()) << "a brief sent by the caller is never stored";
}

TEST_F(ContextCommandTest, FieldEditRefusalsComeInTheirOrder) {
  const std::string id = create_preset("Limits");
  struct Case {
    std::string command;
    bj::object args;
    std::string error;
  };
  // 4999 characters and two spaces make 5001. Trimmed, the text would fit into 5000, so the
  // refusal shows that the limit is applied before trimming.
  const std::string over_instructions = repeat("é", 4999) + "  ";
  // Several rows combine a bad value with a locked or unknown preset and expect the complaint
  // about the value, so values are checked before the preset is looked up. Rows with a good value
  // then reach kLocked, kBadId or kGone. Language codes are matched exactly: "En" and " de" are
  // refused, not normalized.
  const std::vector<Case> cases = {
      {"context_preset_set_language",
       {{"presetId", "preset-none"}, {"language", "AUTO"}},
       "Choose a supported context language"},
      {"context_preset_set_language", {{"presetId", id}, {"language", "En"}}, "Choose a supported context language"},
      {"context_preset_set_language", {{"presetId", id}, {"language", "eng"}}, "Choose a supported context language"},
      {"context_preset_set_language", {{"presetId", id}, {"language", ""}}, "Choose a supported context language"},
      {"context_preset_set_language", {{"presetId", id}, {"language", " de"}}, "Choose a supported context language"},
      {"context_preset_set_instructions",
       {{"presetId", "preset-default"}, {"customInstructions", over_instructions}},
       "Custom instructions are limited to 5000 characters"},
      {"context_preset_set_job",
       {{"presetId", "preset-none"}, {"job", {{"link", std::string(4097, 'l')}, {"description", ""}}}},
       "JOB_TOO_LARGE"},
      {"context_preset_set_job",
       {{"presetId", id}, {"job", {{"link", ""}, {"description", repeat("ж", 10001)}}}},
       "JOB_TOO_LARGE"},
      {"context_preset_set_mode", {{"presetId", "preset-default"}, {"mode", "call"}}, kLocked},
      {"context_preset_set_mode", {{"presetId", "preset_x"}, {"mode", "call"}}, kBadId},
      {"context_preset_set_response_length", {{"presetId", "preset-none"}, {"responseLength", "concise"}}, kGone},
      {"context_preset_remove_material", {{"presetId", "preset-default"}, {"materialId", "m"}}, kLocked},
  };
  const std::string before = file_text(presets_file());
  for (const auto& c : cases)
    EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << bj::serialize(c.args);
  // One comparison after the loop covers the whole table: none of the refused calls may have
  // written the file.
  EXPECT_EQ(file_text(presets_file()), before);

  // The largest accepted sizes, next to the refused ones in the table: 5000 characters of
  // instructions, a link of 4096 and a description of 10000. The letters take two bytes each in
  // UTF-8, so counting bytes would refuse the first and the last.
  EXPECT_TRUE(
      call("context_preset_set_instructions", {{"presetId", id}, {"customInstructions", repeat("é", 5000)}}).ok);
  EXPECT_TRUE(call("context_preset_set_job",
                   {{"presetId", id}, {"job", {{"link", std::string(4096, 'l')}, {"description", repeat("ж", 10000)}}}})
                  .ok);
  // A mode outside the list fails in decoding.
  const std::string mode_error = error_of(call("context_preset_set_mode", {{"presetId", id}, {"mode", "Interview"}}));
  // Mode names are case sensitive: "Interview" is refused though "interview" is a mode. The
  // message just has to mention the field.
  EXPECT_NE(mode_error.find("mode"), std::string::npos) << mode_error;
  EXPECT_FALSE(call("context_preset_set_mode", {{"presetId", id}, {"mode", 1}}).ok);
}

TEST_F(ContextCommandTest, PresetDocumentsAreAddedUnderNewNamesAndRemovedByIdentifier) {
  const std::string id = create_preset("Docs");
  // The file name arrives percent-encoded and is decoded to "../../escape.txt". It is kept for
  // display alone, and the file on disk gets a generated name.
  auto status = status_of(upload_to_preset(id, "..%2F..%2Fescape.txt", "inside"));
  ASSERT_EQ(status.at("materials").as_array().size(), 1u);
  const auto& doc = status.at("materials").as_array()[0].as_object();
  EXPECT_EQ(doc.at("fileName").as_string(), "../../escape.txt");
  EXPECT_EQ(doc.at("sizeBytes").to_number<std::uint64_t>(), 6u);
  const auto stored = entries_of(preset_dir(id));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].starts_with("material-")) << stored[0];
  // Two levels up from the preset's directory is data_, which is where the file would land if the
  // uploaded name were used as a path.
  EXPECT_FALSE(stdfs::exists(data_ / "escape.txt"));
  // Copied out because doc refers into status, while the identifier is needed for the removals
  // below.
  const std::string material_id(doc.at("id").as_string());

  // Unknown identifiers change nothing; removing twice answers the same.
  const std::string before = file_text(presets_file());
  EXPECT_EQ(status_of(call("context_preset_remove_material", {{"presetId", id}, {"materialId", "material-none"}}))
                .at("materials")
                .as_array()
                .size(),
            1u);
  EXPECT_EQ(file_text(presets_file()), before);
  const auto removed = call("context_preset_remove_material", {{"presetId", id}, {"materialId", material_id}});
  EXPECT_EQ(status_of(removed).at("materials").as_array().size(), 0u);
  // The whole answer is compared, so a repeated removal is not an error and a caller can retry it.
  EXPECT_EQ(call("context_preset_remove_material", {{"presetId", id}, {"materialId", material_id}}).json, removed.json);
  EXPECT_EQ(entries_of(preset_dir(id)), std::vector<std::string>{});

  for (int i = 0; i < 5; ++i) ASSERT_TRUE(upload_to_preset(id, "d" + std::to_string(i) + ".txt", "x").ok);
  // The limit is shared with projects, hence the wording. The count on the next line shows that
  // the refused sixth upload leaves no file behind.
  EXPECT_EQ(error_of(upload_to_preset(id, "six.txt", "x")), "A project can hold up to 5 documents");
  EXPECT_EQ(entries_of(preset_dir(id)).size(), 5u);

  // Validation comes before the preset is looked at; an empty identifier is the store's to refuse.
  EXPECT_EQ(error_of(upload_to_preset("preset-default", "tool.exe", "MZ")),
            "Supported formats: PDF, DOCX, XLSX, PPTX, TXT, MD, CSV, JSON");
  // With an accepted file type the same upload gets as far as the preset and is refused because
  // that is locked. The "exe" upload above stopped earlier, at the format.
  EXPECT_EQ(error_of(upload_to_preset("preset-default", "ok.txt", "fine")), kLocked);
  EXPECT_EQ(error_of(upload_to_preset("", "ok.txt", "fine")), kBadId);
  // A missing identifier header gets a message of its own, unlike the empty one above.
  EXPECT_EQ(error_of(upload("context_preset_add_material", {{"x-file-name", "a.txt"}}, "x")),
            "Missing context preset identifier");
}

// The new time is the larger of the clock and the previous value plus one. With "1000" stored, a
// clock at 5 gives 1001 and a clock at 2000 gives 2000. A stored time that is no number gives way
// to the clock, and the largest value stays as it is instead of wrapping round to zero.
TEST_F(ContextCommandTest, ChangeTimesAlwaysGrowAndSaturateAtTheLargestValue) {
  EXPECT_EQ(next_updated_at("1000", 5), "1001");
  EXPECT_EQ(next_updated_at("1000", 2000), "2000");
  EXPECT_EQ(next_updated_at("abc", 7), "7");
  const std::string max = "340282366920938463463374607431768211455";
  EXPECT_EQ(next_updated_at(max, 7), max);
}

}  // namespace
}  // namespace tolvek::context::test
