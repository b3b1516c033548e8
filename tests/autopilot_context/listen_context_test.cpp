/*
 * Checks the JSON context composed for a voice question from a project's settings, its documents
 * and earlier suggestions. Each test fills a project context, ties it to a temporary directory
 * that holds the document files, and composes through a shared material cache. The main choice
 * under test is when the demo profile stands in for the project's own content: it needs the demo
 * flag and a project without instructions, job or documents. An unreadable document has to fail
 * the whole composition.
 */
#include "autopilot/context_pieces/listen_context.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <boost/json/parse.hpp>

#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

class ListenContextTest : public ::testing::Test {
 protected:
  context::EffectiveProjectContext effective(records::ProjectContext ctx = {}) {
    return {std::move(ctx), temp_.path()};
  }
  boost::json::object compose(const context::EffectiveProjectContext& e, bool demo,
                              const std::vector<records::SessionHistoryTurn>& previous = {}) {
    const auto text = compose_voice_context(e, "How do you handle team conflict?", demo, previous, cache_);
    EXPECT_TRUE(text) << text.error();
    return boost::json::parse(*text).as_object();
  }
  test::TempDir temp_;
  // The PDF reader is left empty, which is enough because the project documents here are plain
  // text.
  MaterialCache cache_{base::posix_file_system(), {}};
};

TEST_F(ListenContextTest, EmptyContextWithoutDemo) {
  records::ProjectContext ctx;
  ctx.language = "de";
  ctx.response_length = records::ResponseLength::concise;
  const auto text = compose_voice_context(effective(ctx), "q", false, {{"Q \"1\"", "A"}}, cache_);
  ASSERT_TRUE(text);
  // Comparing the raw text also fixes the order of the keys, which the parsed objects in the other
  // tests do not check. Empty fields are written out, not left out.
  EXPECT_EQ(*text,
            R"({"mode":"interview","output_language":"de","response_length":"concise","custom_instructions":"",)"
            R"("job_context":"","materials":[],"previous_suggestions":[{"question":"Q \"1\"","answer":"A"}]})");
}

TEST_F(ListenContextTest, DemoProfileForAnEmptyProject) {
  records::ProjectContext ctx;
  // Instructions made only of white space count as empty, so the demo still applies.
  ctx.custom_instructions = "   \n";
  const auto out = compose(effective(ctx), true);
  EXPECT_EQ(out.at("custom_instructions").as_string(), demo_custom_instructions());
  EXPECT_FALSE(out.at("job_context").as_string().empty());
  const auto& materials = out.at("materials").as_array();
  ASSERT_FALSE(materials.empty());
  // The CV may be split into several excerpts, each carrying the same id and file name.
  for (const auto& m : materials) {
    EXPECT_EQ(m.at("material_id"), "tolvek-demo-cv");
    EXPECT_EQ(m.at("file_name"), "Demo CV — Jordan Hale.md");
  }
  EXPECT_TRUE(demo_cv_text().starts_with("# Jordan Hale — Manager\nFictional candidate profile for the Tolvek demo."));
  EXPECT_TRUE(demo_vacancy_text().starts_with("# Manager — Meadow Office Services\nFictional vacancy for the Tolvek demo."));
  EXPECT_EQ(out.at("previous_suggestions").as_array().size(), 0u);
  // Call mode has no use for the job.
  ctx.mode = records::ContextMode::call;
  EXPECT_TRUE(compose(effective(ctx), true).at("job_context").as_string().empty());
}

TEST_F(ListenContextTest, OwnContentWinsOverTheDemo) {
  std::ofstream(temp_.path() / "cv.txt") << "My own CV about conflict resolution in teams.";
  records::ProjectContext ctx;
  boost::json::object m{{"id", "own"}, {"fileName", "cv.txt"}, {"mimeType", "text/plain"}, {"localFileName", "cv.txt"}};
  ctx.materials.push_back(*records::project_material_from_value(m));
  const auto out = compose(effective(ctx), true);
  // One document of the project's own is enough to turn the whole demo off, its instructions
  // included.
  EXPECT_EQ(out.at("custom_instructions").as_string(), "");
  ASSERT_EQ(out.at("materials").as_array().size(), 1u);
  EXPECT_EQ(out.at("materials").as_array()[0].at("material_id"), "own");

  records::ProjectContext job_only;
  job_only.job.description = "A job";
  EXPECT_EQ(compose(effective(job_only), true).at("custom_instructions").as_string(), "");

  // A document that cannot be read fails the context.
  std::filesystem::remove(temp_.path() / "cv.txt");
  // Reading a directory fails for every user, whereas removed file permissions would not stop a
  // test run as root.
  std::filesystem::create_directory(temp_.path() / "cv.txt");
  const auto failed = compose_voice_context(effective(ctx), "q", false, {}, cache_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not read cv.txt: "));
}

TEST_F(ListenContextTest, QuestionContextIsTheModeOnly) {
  records::ProjectContext ctx;
  ctx.mode = records::ContextMode::call;
  ctx.custom_instructions = "ignored";
  // The custom instructions must not appear here, and neither the question nor the cache is
  // needed.
  EXPECT_EQ(compose_voice_question_context(effective(ctx)), R"({"mode":"call"})");
}

}  // namespace
}  // namespace tolvek::autopilot
