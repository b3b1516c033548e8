/*
 * Checks the pieces that a prompt is put together from: recent session history, the filled-in
 * head, a prepared head that may be reused, text with its Markdown code removed, and project
 * documents read from disk. History selection and truncation share one rule, that a cut text ends
 * in an ellipsis counted within its limit. The document tests use a fixture with its own directory
 * and separate a document that is absent, which is skipped, from one that can't be read, which
 * fails the whole load.
 */
#include "autopilot/context_pieces/prompt_pieces.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "autopilot/prompts/prompt_texts.hpp"
#include "base/text.hpp"
#include <boost/json/parse.hpp>

#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

using records::SessionHistoryTurn;

TEST(SessionHistory, NewestTurnsWithinTheBudget) {
  std::vector<SessionHistoryTurn> ten;
  for (int i = 0; i < 10; ++i) ten.push_back({"q" + std::to_string(i), "a" + std::to_string(i)});
  // Turns are picked from the newest backwards but returned oldest first, so q6 to q9 come back in
  // their original order.
  const auto four = select_recent_session_history(ten, kCaptureHistoryLimits);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four.front().question, "q6");
  EXPECT_EQ(four.back().question, "q9");

  const std::vector<SessionHistoryTurn> long_one = {{"older", "kept?"}, {std::string(3000, 'x'), std::string(3000, 'y')}};
  // The newest turn is cut to 500 + 1000 characters, and the short older one still fits the
  // budget. The older turn comes first in the result, so the cut one is at index 1.
  const auto cut = select_recent_session_history(long_one, kCaptureHistoryLimits);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(base::count_scalars(cut[1].question), 500u);
  EXPECT_TRUE(cut[1].question.ends_with("\u2026"));
  EXPECT_EQ(base::count_scalars(cut[1].answer), 1000u);

  // A blank question stops the walk; older turns are not taken.
  const auto stopped = select_recent_session_history({{"old", "answer"}, {"   ", "answer"}, {"new", "answer"}},
                                                     kCaptureHistoryLimits);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].question, "new");

  // The budget runs out before the turn count: 2400 characters in long turns.
  std::vector<SessionHistoryTurn> big(6, {std::string(500, 'q'), std::string(1000, 'a')});
  // The newest turn takes 500 + 1000 = 1500 of the 2400 characters and leaves 900. The next one
  // takes 500 for its question and the remaining 400 for its answer, so a third turn gets nothing
  // although six are allowed.
  const auto budgeted = select_recent_session_history(big, {6, 500, 1000});
  ASSERT_EQ(budgeted.size(), 2u);
  EXPECT_EQ(base::count_scalars(budgeted[0].question), 500u);
  EXPECT_EQ(base::count_scalars(budgeted[0].answer), 400u);
}

TEST(SessionHistory, Truncation) {
  // Trimming comes before counting, so these three letters fit and get no ellipsis.
  EXPECT_EQ(truncate_at_char_boundary("  abc  ", 3), "abc");
  EXPECT_EQ(truncate_at_char_boundary("abcdef", 4), "abc\u2026");
  // Three characters are kept to leave room for the ellipsis, and the space now at the end is
  // trimmed, so the result is shorter than the limit.
  EXPECT_EQ(truncate_at_char_boundary("ab  cdef", 4), "ab\u2026");
  // A limit of 1 has no room for both a letter and an ellipsis, so the letter alone is kept. It
  // counts as one character though it takes two bytes in UTF-8.
  EXPECT_EQ(truncate_at_char_boundary("äöü", 1), "ä");
  EXPECT_EQ(truncate_at_char_boundary("abc", 0), "");
}

TEST(PromptHead, FieldsAndFallback) {
  records::AutopilotProfile profile;
  // An empty instruction text is replaced by a fixed sentence, and the region is dropped from
  // pt-BR before the language is named.
  const std::string head = format_custom_instructions(profile, "", "pt-BR");
  EXPECT_TRUE(head.starts_with("You are Tolvek, a universal screen copilot."));
  EXPECT_NE(head.find("\n\nWORKSPACE MODE: auto\nANSWER STYLE: auto\nPROJECT OUTPUT LANGUAGE: Portuguese (ISO 639-1 "
                      "code: pt)\nPROJECT OUTPUT LANGUAGE is an authoritative"),
            std::string::npos);
  EXPECT_NE(head.find("\nCUSTOM INSTRUCTIONS:\nNo additional instructions.\n\nUse project documents"), std::string::npos);
  EXPECT_TRUE(head.ends_with("Do not invent facts attributed to them."));
  // Inserted values are not read as fields again.
  const std::string odd = format_custom_instructions(profile, "keep {mode} literally", "en");
  EXPECT_NE(odd.find("CUSTOM INSTRUCTIONS:\nkeep {mode} literally\n"), std::string::npos);
}

TEST(PreparedModePrompt, ReusedOnlyForTheSameKeyAndMode) {
  // This entry meets every condition for reuse. The copies below each break one of them, so a
  // failing line points to the condition that is no longer checked.
  PreparedModePrompt entry{true, 42, std::string("head"), "de", 2, 1, std::string("interview")};
  const auto hit = cached_mode_prompt(entry, 42, "interview");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->head, "head");
  EXPECT_EQ(hit->output_language, "de");
  EXPECT_EQ(hit->response_length, 2);
  EXPECT_FALSE(cached_mode_prompt(entry, 43, "interview"));
  EXPECT_FALSE(cached_mode_prompt(entry, 42, "call"));
  auto no_mode = entry;
  no_mode.mode_id.reset();
  EXPECT_FALSE(cached_mode_prompt(no_mode, 42, "interview"));
  auto absent = entry;
  absent.present = false;
  EXPECT_FALSE(cached_mode_prompt(absent, 42, "interview"));
  auto no_head = entry;
  no_head.head.reset();
  EXPECT_FALSE(cached_mode_prompt(no_head, 42, "interview"));
}

// A fence closes on a run of the same character, at least as long as the opening one, with nothing
// but space after it. Hence three backticks don't end a block opened with four or with tildes, and
// "``` trailing" is still code. A fence left open removes the rest of the text.
TEST(StripMarkdownCode, Cases) {
  // An inline span turns into one space, so "Use `npm install` now" keeps three spaces in a row.
  // Backtick runs of unequal length don't pair up and stay as they are. Line ends become \n, and
  // the last one is dropped.
  const std::pair<const char*, const char*> cases[] = {
      {"Use `npm install` now", "Use   now"},
      {"a lone ` backtick", "a lone ` backtick"},
      {"before\n```python\nprint(1)\n```\nafter", "before\nafter"},
      {"````\ncode\n```\nstill code\n````\nout", "out"},
      {"~~~\ncode\n```\nstill\n~~~\nout", "out"},
      {"    ```\nindented is text", "    ```\nindented is text"},
      {"``` x `y`\nkept", "``` x  \nkept"},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"open\n```\nnever closed\nat all", "open"},
      {"``a`` and `b` and ``c`", "  and   and ``c`"},
      {"```js\nx\n``` trailing\ny\n```", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_markdown_code(in), out) << in;
}

class ContextMaterialsTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // The display name is built from the id, apart from the local file name, so the tests can tell
  // which of the two appears in headings and errors.
  static records::ProjectMaterial material(std::string id, std::string local, std::string mime = "text/plain") {
    boost::json::object o{{"id", id}, {"fileName", id + ".txt"}, {"mimeType", mime}, {"localFileName", local}};
    auto m = records::project_material_from_value(o);
    EXPECT_TRUE(m) << m.error();
    return *m;
  }
  // Must stay ahead of dir_, which is bound to this object's path; members are initialised in the
  // order of declaration.
  test::TempDir temp_;
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(ContextMaterialsTest, MissingDocumentsAreLeftOut) {
  write("one.txt", "first \xff text");
  write("three.pdf", "%PDF-1.4 not really");
  records::ProjectContext context;
  context.custom_instructions = "be brief";
  context.materials = {material("one", "one.txt"), material("two", "two.txt"),
                       material("three", "three.pdf", "application/pdf"), material("evil", "../one.txt")};
  // The extractor yields no text, so the PDF is kept with a placeholder in place of its content.
  MaterialCache cache(base::posix_file_system(), [](const std::filesystem::path&) { return std::nullopt; });
  const auto loaded = load_context_materials(context, dir_, cache);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->custom_instructions, "be brief");
  // Of four materials, "two" has no file and the parent path gives no document. The other two keep
  // their order, and the invalid byte in the first becomes U+FFFD.
  ASSERT_EQ(loaded->documents.size(), 2u);
  EXPECT_EQ(loaded->documents[0]->text, "PROJECT DOCUMENT: one.txt\n\nfirst \uFFFD text");
  EXPECT_EQ(loaded->documents[1]->text, "PROJECT DOCUMENT: three.txt\n\n[No locally extractable PDF text]");
}

TEST_F(ContextMaterialsTest, UnreadableDocumentFailsTheCall) {
  // A directory under the document's name exists but can't be read as a file, so it isn't treated
  // as missing.
  std::filesystem::create_directory(dir_ / "a-directory.txt");
  records::ProjectContext context;
  context.materials = {material("dir", "a-directory.txt")};
  MaterialCache cache(base::posix_file_system(), {});
  const auto loaded = load_context_materials(context, dir_, cache);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Could not read dir.txt: ")) << loaded.error();
}

}  // namespace
}  // namespace tolvek::autopilot
