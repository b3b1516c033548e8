// Loading, repairing, moving aside and saving project context files; identifiers, the fingerprint
// and the language "auto".
#include <gtest/gtest.h>

#include <functional>

#include "base/fs_faulty.hpp"
#include "base/siphash.hpp"
#include "context_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Gives the tests the path that load and save use for an id, so they can plant raw bytes there,
// and a listing of the whole directory. The listing is what exposes moved-aside and backup copies,
// which a look at file() alone would miss.
class ProjectContextFiles : public ContextTest {
 protected:
  stdfs::path file(const std::string& id = "abc") const { return data() / "project-context" / (id + ".json"); }
  std::vector<std::string> siblings() const { return names_in(data() / "project-context"); }
};

// An id becomes the stem of a file name, so the accepted set is narrow: 1 to 64 characters, with
// ASCII letters, digits, underscore and hyphen shown to pass.
TEST(ProjectIds, AcceptLocalIdentifiersOnly) {
  EXPECT_TRUE(validate_project_id("a"));
  EXPECT_TRUE(validate_project_id(std::string(64, 'x')));
  EXPECT_TRUE(validate_project_id("Ab_9-z"));
  // Lengths 0 and 65 sit just outside the range. The third entry is one accented letter as two
  // UTF-8 bytes. The dot is refused even without a slash, which also rules out a climb to the
  // parent directory.
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("\xc3\xa9"), std::string("../x"),
                          std::string("a.b"), std::string("a b")}) {
    auto r = validate_project_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), errors::kInvalidProjectId);
  }
}

TEST_F(ProjectContextFiles, MissingFileGivesTheDefaultAndCreatesNothing) {
  auto context = load_project_context(root(), "abc");
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(*context, records::project_context_default());
  // A load of an absent file must stay free of side effects, so not even the directory may appear.
  EXPECT_FALSE(stdfs::exists(data() / "project-context"));
  // A bad id is reported as an error and does not fall into the missing-file case, which would
  // hand back the default.
  EXPECT_EQ(load_project_context(root(), "../abc").error(), errors::kInvalidProjectId);
}

TEST_F(ProjectContextFiles, AFileThatCannotBeLookedAtIsAnErrorNotTheDefault) {
  write_file(file(), R"({"mode":"call"})");
  base::FaultyFileSystem faulty;
  // A stat that fails with EACCES does not say the file is absent. Answering with the default here
  // would let a later save write over settings that are still on disk.
  faulty.fail_always(base::FsOp::stat, EACCES);
  // The root holds a pointer to the file system, so faulty has to outlive r. The file itself was
  // planted on the real disk beforehand.
  ContextRoot r{&faulty, data()};
  EXPECT_FALSE(load_project_context(r, "abc"));
}

TEST_F(ProjectContextFiles, UnreadableFilesAreMovedAsideAndTheDefaultIsUsed) {
  Diagnostics diagnostics;
  // "[]" and a full positional array would read as a context by the record's array form.
  const std::string positional = R"(["call","x",{"link":"","description":""},"de","concise",[],null,false])";
  // The inputs cover an empty file, JSON values that are not objects, a broken object and a valid
  // object followed by more text. Passing positional.c_str() keeps every element a const char*,
  // which the braced list needs in order to deduce one type.
  for (const std::string content : {"", "[]", positional.c_str(), "42", "null", "[1,2]", "{not json", "{} trailing"}) {
    SCOPED_TRACE(content);
    write_file(file(), content);
    auto context = load_project_context(root(), "abc");
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(*context, records::project_context_default());
    // The flag stays false because the original has already left file(). A true flag is what makes
    // the next save take a backup copy first.
    EXPECT_FALSE(context->repaired);
    EXPECT_FALSE(stdfs::exists(file()));
  }
  // Eight moved-aside copies, each under its own name, none replaced.
  const auto names = siblings();
  // One copy per input. The rounds can follow each other within a millisecond, so this count also
  // fails if two moves ever pick the same name.
  ASSERT_EQ(names.size(), 8u);
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("abc.json.corrupt-")) << n;
  EXPECT_TRUE(diagnostics.any_starting_with("Moved the unreadable project context to "));
}

TEST_F(ProjectContextFiles, RepairKeepsEveryMemberThatReads) {
  Diagnostics diagnostics;
  // Pairs a damaged file with the start of the note it must produce and a check of what survived
  // the repair.
  struct Case {
    std::string file;
    std::string expected_notes;
    std::function<void(const records::ProjectContext&)> check;
  };
  const Case cases[] = {
      {R"({"mode":"dancing","customInstructions":"be brief","language":"de"})", "mode",
       [](const records::ProjectContext& c) {
         // "dancing" names no mode, so this member alone falls back to the default, interview,
         // while its two neighbours keep their values.
         EXPECT_EQ(c.mode, records::ContextMode::interview);
         EXPECT_EQ(c.custom_instructions, "be brief");
         EXPECT_EQ(c.language, "de");
       }},
      {R"({"materials":[
          {"id":"m1","fileName":"a.txt","mimeType":"text/plain","localFileName":"material-1.txt","sizeBytes":1},
          {"id":"m2","fileName":"b.txt","mimeType":"text/plain","localFileName":"material-2.txt","sizeBytes":"big"},
          {"id":"m3","fileName":"c.txt","mimeType":"text/plain","localFileName":"material-3.txt","sizeBytes":3}],
          "responseLength":"detailed"})",
       "1 of 3 materials",
       [](const records::ProjectContext& c) {
         // The repair works per entry: m2 has a text where a number belongs, so 3 entries become 2
         // and the rest keep their order. The ASSERT leaves only this lambda, which is enough to
         // guard the indexing below.
         ASSERT_EQ(c.materials.size(), 2u);
         EXPECT_EQ(c.materials[0].id, "m1");
         EXPECT_EQ(c.materials[1].id, "m3");
         EXPECT_EQ(c.response_length, records::ResponseLength::detailed);
       }},
      {R"({"materials":"none","presetModified":"yes","mode":"call"})", "presetModified",
       [](const records::ProjectContext& c) {
         // Here the list itself is not an array, so no entry can be rescued and the whole member
         // becomes empty.
         EXPECT_TRUE(c.materials.empty());
         EXPECT_FALSE(c.preset_modified);
         EXPECT_EQ(c.mode, records::ContextMode::call);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(file(), c.file);
    auto context = load_project_context(root(), "abc");
    ASSERT_TRUE(context) << context.error();
    EXPECT_TRUE(context->repaired);
    c.check(*context);
    // The note is matched as a prefix, so further notes may follow it. In the last case it begins
    // with presetModified although materials did not read either.
    EXPECT_TRUE(diagnostics.any_starting_with(
        "A saved project context has fields this version cannot read; kept the rest: " + c.expected_notes));
    EXPECT_TRUE(stdfs::exists(file())) << "a repaired file is never moved or written by a load";
  }
}

TEST_F(ProjectContextFiles, FirstSaveAfterARepairKeepsTheOriginalOnce) {
  const std::string original = R"({"mode":"dancing","customInstructions":"keep me"})";
  write_file(file(), original);
  auto context = load_project_context(root(), "abc");
  ASSERT_TRUE(context && context->repaired);
  // The context still carries repaired, so the save copies the old file before writing. Without
  // that copy, the member that could not be read would be lost for good.
  ASSERT_TRUE(save_project_context(root(), "abc", *context));

  auto names = siblings();
  ASSERT_EQ(names.size(), 2u);
  // The plain name is a prefix of the backup's name and so comes first in the sorted listing.
  EXPECT_EQ(names[0], "abc.json");
  ASSERT_TRUE(names[1].starts_with("abc.json.backup-"));
  EXPECT_EQ(read_file(data() / "project-context" / names[1]), original);

  auto reread = load_project_context(root(), "abc");
  ASSERT_TRUE(reread);
  // The save wrote a file that reads in full, so the flag is clear after the reload and the second
  // save adds no copy. The count therefore stays at 2.
  EXPECT_FALSE(reread->repaired);
  EXPECT_EQ(reread->custom_instructions, "keep me");
  ASSERT_TRUE(save_project_context(root(), "abc", *reread));
  EXPECT_EQ(siblings().size(), 2u);
}

TEST_F(ProjectContextFiles, UnknownMembersReadCleanlyAndVanishAtTheNextSave) {
  write_file(file(), R"({"mode":"call","futureField":{"x":1}})");
  auto context = load_project_context(root(), "abc");
  ASSERT_TRUE(context);
  // An unknown member does not count as damage. The save therefore makes no backup, and the
  // member's content is gone afterwards.
  EXPECT_FALSE(context->repaired);
  ASSERT_TRUE(save_project_context(root(), "abc", *context));
  EXPECT_EQ(siblings(), std::vector<std::string>{"abc.json"});
  EXPECT_EQ(read_file(file()).find("futureField"), std::string::npos);
  // The planted file recorded no writer, so the save adds none and the bytes are exactly the
  // record's own JSON.
  EXPECT_EQ(read_file(file()), records::project_context_to_json(*context));
  EXPECT_TRUE(read_file(file()).starts_with("{\n  \"mode\": \"call\""));
}

TEST_F(ProjectContextFiles, AFailedBackupCopyStopsTheSave) {
  write_file(file(), R"({"mode":"dancing"})");
  auto context = load_project_context(root(), "abc");
  ASSERT_TRUE(context && context->repaired);
  base::FaultyFileSystem faulty;
  // The load above went through root(), so the first read that faulty counts is one the save
  // makes.
  faulty.fail_nth(base::FsOp::read, 1);
  ContextRoot r{&faulty, data()};
  context->custom_instructions = "changed";
  EXPECT_FALSE(save_project_context(r, "abc", *context));
  // The file on disk is still the only copy of the unreadable member, so the save must give up
  // before it touches it.
  EXPECT_EQ(read_file(file()), R"({"mode":"dancing"})");
}

// The account signed in when a project's context file is first written is recorded in it, and no
// later write changes that: not a save while another account is signed in, nor the default context
// a preset's attachment writes. A file written before writers were recorded gains none and keeps
// the record's form byte for byte.
TEST_F(ProjectContextFiles, AFileKeepsTheAccountThatWroteItFirst) {
  std::optional<std::string> account = "account-a";
  ContextRoot r = root();
  // The callback captures account by reference. Assigning to the variable later switches the
  // signed-in account for the same root, and account must live as long as r is used.
  r.signed_in_account = [&account]() -> Result<std::optional<std::string>> { return account; };
  using Writer = std::optional<std::string>;
  records::ProjectContext context;
  context.custom_instructions = "first";
  ASSERT_TRUE(save_project_context(r, "abc", context));
  EXPECT_EQ(project_context_writer(r, "abc").value(), Writer("account-a"));
  // The writer is stored beside the record's members, not as one of them: the loaded context
  // equals the saved one and needs no repair.
  EXPECT_EQ(load_project_context(r, "abc").value(), context);

  account = "account-b";
  context.custom_instructions = "second";
  ASSERT_TRUE(save_project_context(r, "abc", context));
  // This call takes a path instead of an id and bypasses save_project_context, so it has to carry
  // the recorded writer over by itself.
  ASSERT_TRUE(write_project_context_file(r, file(), records::project_context_default()));
  EXPECT_EQ(project_context_writer(r, "abc").value(), Writer("account-a"));
  EXPECT_EQ(load_project_context(r, "abc").value(), records::project_context_default());

  write_file(file("old"), R"({"customInstructions":"old"})");
  // Account-b is signed in during this save, yet the file existed without a writer, so none is
  // added. Otherwise the file would be credited to someone who may not have created it.
  ASSERT_TRUE(save_project_context(r, "old", context));
  EXPECT_EQ(project_context_writer(r, "old").value(), Writer());
  EXPECT_EQ(read_file(file("old")), records::project_context_to_json(context));

  account.reset();
  ASSERT_TRUE(save_project_context(r, "signed-out", context));
  EXPECT_EQ(project_context_writer(r, "signed-out").value(), Writer());
  // An invalid id yields a successful result with no writer, unlike the load, which reports an
  // error for the same id.
  EXPECT_EQ(project_context_writer(r, "../abc").value(), Writer());
}

TEST(ContextFingerprint, CoversWhatShapesAnAnswer) {
  records::ProjectContext a;
  a.job.description = "Senior C++";
  records::ProjectContext b = a;
  b.job.description = "Junior Go";
  // Both contexts differ only in the job description, which counts in interview mode. The same
  // pair gives equal values in the quiz and call modes below.
  EXPECT_NE(project_context_fingerprint(a), project_context_fingerprint(b));  // interview mode
  a.mode = b.mode = records::ContextMode::quiz_test;
  EXPECT_EQ(project_context_fingerprint(a), project_context_fingerprint(b));
  a.mode = b.mode = records::ContextMode::call;
  EXPECT_EQ(project_context_fingerprint(a), project_context_fingerprint(b));

  records::ProjectContext c;
  const auto base = project_context_fingerprint(c);
  // The preset's id, the job link and the modified flag leave the value alone. The mode is still
  // interview, so the link is ignored even where the job description counts.
  c.preset_id = "preset-x";
  c.job.link = "https://example.com/job";
  c.preset_modified = true;
  EXPECT_EQ(project_context_fingerprint(c), base);
  c.materials.push_back(material("m", "material-1.txt"));
  EXPECT_NE(project_context_fingerprint(c), base);
  // Texts are delimited: moving a byte from one text to the next changes the value.
  records::ProjectContext d, e;
  // Run together, both pairs spell "abc". Only the delimiter after each text keeps the two streams
  // apart.
  d.custom_instructions = "ab";
  d.language = "c";
  e.custom_instructions = "a";
  e.language = "bc";
  EXPECT_NE(project_context_fingerprint(d), project_context_fingerprint(e));
}

TEST(ContextFingerprint, IsSipHash13OfTheDocumentedStream) {
  // Default context: mode 0, "", "auto", length 1, no materials, then the (empty) description.
  std::string stream;
  // Integers go in as eight bytes, lowest first: 1 becomes the byte 01 followed by seven zero
  // bytes. Shifting by hand keeps the result independent of the machine's byte order.
  auto integer = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) stream.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The byte 0xFF never occurs in valid UTF-8, so it cannot be mistaken for part of a text. An
  // empty text still adds this one byte.
  auto text = [&](std::string_view t) {
    stream += t;
    stream.push_back('\xFF');
  };
  integer(0);
  text("");
  text("auto");
  integer(1);
  integer(0);
  text("");
  // The stream is rebuilt here by hand, so a change to field order, integer width, delimiter or a
  // default value shows up as a mismatch.
  EXPECT_EQ(project_context_fingerprint(records::project_context_default()), base::siphash13({}, stream));
}

TEST(ContextLanguage, AutoBecomesTheFirstUserLanguage) {
  EXPECT_EQ(resolve_context_language("auto", {"de-DE", "en"}), "de-DE");
  // With no user language to take, "auto" ends as "en".
  EXPECT_EQ(resolve_context_language("auto", {}), "en");
  // The match is exact: "Auto" and the empty string pass through unchanged, just as a real
  // language code does.
  EXPECT_EQ(resolve_context_language("Auto", {"de-DE"}), "Auto");
  EXPECT_EQ(resolve_context_language("de", {"fr"}), "de");
  EXPECT_EQ(resolve_context_language("", {"fr"}), "");
}

}  // namespace
}  // namespace tolvek::context::test
