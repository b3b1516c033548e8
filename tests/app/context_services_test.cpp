// Once start-up has given the context store the document-text services, Word and Excel uploads are
// read through the context commands and a job set on a project gets its brief; once it has given
// them the sessions store, a discard spares every context a stored session names.
#include "app/account_services.hpp"
#include "app/context_services.hpp"
#include "context/context_command_fixture.hpp"
#include "documents/zip_builder.hpp"
#include "store/sessions/sessions_commands.hpp"

namespace tolvek::context::test {
namespace {

TEST_F(ContextCommandTest, OfficeUploadsAndJobBriefsWorkOnceStartUpHasGivenTheServices) {
  // Without them an Office document is refused as unreadable here.
  const std::string letter =
      tolvek::test::docx_with_body("<w:p><w:r><w:t>Dear team, the offer stands.</w:t></w:r></w:p>");
  EXPECT_EQ(error_of(upload_to_project("p", "letter.docx", letter)), "DOCUMENT_OFFICE_READER_UNAVAILABLE");

  app::install_context_document_services();
  auto added = upload_to_project("p", "letter.docx", letter);
  ASSERT_TRUE(added.ok) << added.json;
  const auto docs = status_of(added).at("materials").as_array();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].at("fileName").as_string(), "letter.docx");
  EXPECT_EQ(docs[0].at("sizeBytes").to_number<std::uint64_t>(), letter.size());
  const std::string sheet = tolvek::test::xlsx_with(
      {R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Quarter</t></is></c></row></sheetData>)"},
      std::nullopt);
  EXPECT_TRUE(upload_to_project("p", "plan.xlsx", sheet).ok);
  // An archive that is no Word document is still refused.
  EXPECT_FALSE(upload_to_project("p", "broken.docx", tolvek::test::make_zip({{"other.xml", "<a/>"}})).ok);

  auto job = call("project_context_set_job",
                  {{"projectId", "p"},
                   {"job", {{"link", "https://jobs.example/1"},
                            {"description", "Senior engineer. Responsibilities: build the desktop client."}}}});
  ASSERT_TRUE(job.ok) << job.json;
  const auto stored = bj::parse(file_text(project_file("p")));
  EXPECT_TRUE(stored.at("job").as_object().contains("prepared")) << stored;
}

// The page discards what it believes no session uses once a deletion is stored; a context that a
// stored session still names stays with its documents all the same, whatever the page sent.
TEST_F(ContextCommandTest, ADiscardLeavesEveryContextThatAStoredSessionStillNames) {
  app_.manage(store::make_sessions_store(app_));
  struct Installed {
    explicit Installed(desktop::App& app) { app::install_project_access_check(app); }
    ~Installed() { install_project_use_check({}); }
  } installed(app_);
  for (auto& entry : store::sessions_commands()) ASSERT_TRUE(table_.add(std::move(entry)));
  for (const char* id : {"ctx-kept", "ctx-gone", "ctx-draft"}) ASSERT_TRUE(upload_to_project(id, "cv.txt", "my cv").ok);
  auto session = [](const char* id, const char* context) {
    return bj::object{{"id", id}, {"title", ""}, {"text", ""}, {"updatedAt", ""}, {"contextId", context}};
  };
  bj::object state{{"orderInitialized", true},
                   {"sessions", bj::array{session("kept", "ctx-kept"), session("gone", "ctx-gone")}}};
  ASSERT_TRUE(call("initialize_sessions_state", {{"state", state}}).ok);
  bj::object deletion{{"type", "deleteSessions"}, {"sessionIds", bj::array{"gone"}}};
  ASSERT_TRUE(call("apply_sessions_mutations", {{"mutations", bj::array{deletion}}}).ok);

  EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{"ctx-gone", "ctx-draft", "ctx-kept"}}}).json,
            "null");
  EXPECT_FALSE(stdfs::exists(project_file("ctx-gone")));
  EXPECT_FALSE(stdfs::exists(project_dir("ctx-gone")));
  EXPECT_FALSE(stdfs::exists(project_file("ctx-draft")));
  EXPECT_TRUE(stdfs::exists(project_file("ctx-kept")));
  EXPECT_EQ(entries_of(project_dir("ctx-kept")).size(), 1u);
}

}  // namespace
}  // namespace tolvek::context::test
