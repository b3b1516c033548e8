// The project context commands through the real dispatcher: status, field edits, uploads of real
// documents (a PDF probed by the real worker), removal, detaching, cloning and discarding, with
// hostile upload headers and what each leaves on disk.
#include <gtest/gtest.h>

#include "context_command_fixture.hpp"
#include "desktop/owned_ids.hpp"
#include "pdf_text/pdf_fixtures.hpp"

namespace tolvek::context::test {
namespace {

// Sends the commands to the dispatcher and checks the JSON answer or error text together with what
// is left in the project's context file and documents directory. Commands take their arguments as
// JSON, while an upload sends the document as its body and names the project and file in headers.
// States that are awkward to reach through commands are written straight to the context file with
// put_file. The answer and the stored file are checked separately because they can differ: the
// answer may show a preset's documents or drop a link that the file still holds.
const std::string kInvalidProject = "Invalid project identifier";

// A page with a line of text for the worker to find. The text is drawn with font F1, so the page's
// resources have to map that name to a font.
std::string text_pdf() {
  pdf_text::test::PdfBuilder pdf;
  pdf.add_page(pdf_text::test::text_line("(Quarterly report)"),
               pdf_text::test::PdfBuilder::resources({{"F1", pdf.helvetica()}}));
  return pdf.bytes();
}

// A well-formed PDF whose page draws nothing, so it is refused for its lack of text and not as an
// invalid PDF. With an empty content stream the page needs no resources.
std::string blank_pdf() {
  pdf_text::test::PdfBuilder pdf;
  pdf.add_page("", QPDFObjectHandle::newNull());
  return pdf.bytes();
}

TEST_F(ContextCommandTest, StatusOfAProjectWithoutContextIsTheDefaultWithAnEmptyMissingList) {
  // Compares the whole text, so the order of the keys counts as well as the values. The total
  // limit is the limit for one document times the number of documents: 5 × 5242880 = 26214400.
  EXPECT_EQ(call("project_context_status", {{"projectId", "fresh"}}).json,
            R"({"mode":"interview","customInstructions":"","job":{"link":"","description":"","prepared":null},)"
            R"("language":"auto","responseLength":"balanced","materials":[],"maxMaterials":5,)"
            R"("maxMaterialBytes":5242880,"maxTotalMaterialBytes":26214400,"maxInstructionsChars":5000,)"
            R"("maxJobDescriptionChars":10000,"presetId":null,"presetModified":false,"missingMaterials":[]})");
  // Asking for the status of an unknown project must not create its context file.
  EXPECT_FALSE(stdfs::exists(project_file("fresh")));
  EXPECT_EQ(error_of(call("project_context_status", {{"projectId", "../x"}})), kInvalidProject);
  EXPECT_FALSE(call("project_context_status", bj::object{}).ok);
}

TEST_F(ContextCommandTest, StatusListsDocumentsWhoseFileIsGone) {
  ASSERT_TRUE(upload_to_project("p", "a.txt", "aaa").ok);
  const auto kept = status_of(upload_to_project("p", "b.txt", "bbb"));
  const auto& docs = kept.at("materials").as_array();
  // The stored names do not show which upload they came from, so the file to delete is found by
  // its content. Deleting it behind the commands' back leaves a.txt listed without a file.
  for (const auto& f : entries_of(project_dir("p"))) {
    if (file_text(project_dir("p") / f) == "aaa") stdfs::remove(project_dir("p") / f);
  }
  const auto status = status_of(call("project_context_status", {{"projectId", "p"}}));
  ASSERT_EQ(status.at("missingMaterials").as_array().size(), 1u);
  // Documents are listed in upload order, so docs[0] is a.txt.
  EXPECT_EQ(status.at("missingMaterials").as_array()[0].at("id"), docs[0].at("id"));
  EXPECT_EQ(status.at("missingMaterials").as_array()[0].at("fileName").as_string(), "a.txt");
}

TEST_F(ContextCommandTest, FieldSettersWriteOnlyChangesAndMarkTheContextChanged) {
  // Equal values write nothing, not even a first file.
  auto status = status_of(call("project_context_set_mode", {{"projectId", "p"}, {"mode", "hiringInterview"}}));
  // The mode "hiringInterview" counts as "interview", which is already the default, so nothing
  // changes.
  EXPECT_FALSE(status.at("presetModified").as_bool());
  // The answer of a setter leaves this key out altogether; project_context_status gives it even
  // when the list is empty.
  EXPECT_FALSE(status.contains("missingMaterials"));
  EXPECT_TRUE(call("project_context_set_response_length", {{"projectId", "p"}, {"responseLength", "balanced"}}).ok);
  EXPECT_TRUE(call("project_context_set_language", {{"projectId", "p"}, {"language", "auto"}}).ok);
  EXPECT_TRUE(call("project_context_set_job", {{"projectId", "p"}, {"job", {{"link", ""}, {"description", ""}}}}).ok);
  EXPECT_FALSE(stdfs::exists(project_file("p")));

  status = status_of(call("project_context_set_mode", {{"projectId", "p"}, {"mode", "sales"}}));
  // "sales" is stored as "call". The later "marketing" becomes "call" too, so it equals the stored
  // mode and the file keeps its exact text.
  EXPECT_EQ(status.at("mode").as_string(), "call");
  EXPECT_TRUE(status.at("presetModified").as_bool());
  auto file = bj::parse(file_text(project_file("p"))).as_object();
  EXPECT_EQ(file.at("mode").as_string(), "call");
  EXPECT_TRUE(file.at("presetModified").as_bool());
  const std::string after_mode = file_text(project_file("p"));
  EXPECT_TRUE(call("project_context_set_mode", {{"projectId", "p"}, {"mode", "marketing"}}).ok);
  EXPECT_EQ(file_text(project_file("p")), after_mode);

  for (const std::string ok : {"de", "zh", "auto"})
    EXPECT_EQ(status_of(call("project_context_set_language", {{"projectId", "p"}, {"language", ok}}))
                  .at("language")
                  .as_string(),
              ok);
  // Codes must match exactly: other letter case, three letters, a region suffix and an empty
  // string are all refused rather than brought into shape.
  for (const std::string bad : {"EN", "Auto", "eng", "pt-BR", ""})
    EXPECT_EQ(error_of(call("project_context_set_language", {{"projectId", "p"}, {"language", bad}})),
              "Choose a supported context language")
        << bad;
  EXPECT_EQ(status_of(call("project_context_set_response_length", {{"projectId", "p"}, {"responseLength", "concise"}}))
                .at("responseLength")
                .as_string(),
            "concise");
  EXPECT_EQ(error_of(call("project_context_set_mode", {{"projectId", "bad id"}, {"mode", "call"}})), kInvalidProject);
}

TEST_F(ContextCommandTest, InstructionsAreCountedBeforeTrimmingAndAlwaysRewritten) {
  std::string five_thousand;
  // The letter takes two bytes in UTF-8, so 5000 of them make 10000 bytes. Accepting them shows
  // that the limit counts characters.
  for (int i = 0; i < 5000; ++i) five_thousand += "я";
  EXPECT_TRUE(call("project_context_set_instructions", {{"projectId", "p"}, {"customInstructions", five_thousand}}).ok);
  // One space at the end makes 5001 characters. Trimming first would bring the text back to 5000
  // and let it through.
  EXPECT_EQ(error_of(call("project_context_set_instructions",
                          {{"projectId", "p"}, {"customInstructions", five_thousand + " "}})),
            "Custom instructions are limited to 5000 characters");

  // A project whose only instructions are blank still gets its file, unchanged in meaning.
  auto status = status_of(call("project_context_set_instructions", {{"projectId", "q"}, {"customInstructions", "  "}}));
  EXPECT_FALSE(status.at("presetModified").as_bool());
  EXPECT_TRUE(stdfs::exists(project_file("q")));
  status =
      status_of(call("project_context_set_instructions", {{"projectId", "q"}, {"customInstructions", " Be kind \n"}}));
  // The trimmed text is what is stored, and only text that is left after trimming marks the
  // context as changed.
  EXPECT_EQ(status.at("customInstructions").as_string(), "Be kind");
  EXPECT_TRUE(status.at("presetModified").as_bool());
}

TEST_F(ContextCommandTest, JobsAreCheckedAsSentAndPreparedOnlyWhenTheyChange) {
  // Both values sit exactly on their limits: 4096 characters for the link and 10000 for the
  // description, whose letters take two bytes each. The next two calls go one character over, one
  // field at a time, and get the same error.
  const std::string link_4096(4096, 'l');
  std::string ten_thousand;
  for (int i = 0; i < 10000; ++i) ten_thousand += "ж";
  EXPECT_TRUE(call("project_context_set_job",
                   {{"projectId", "p"}, {"job", {{"link", link_4096}, {"description", ten_thousand}}}})
                  .ok);
  EXPECT_EQ(error_of(call("project_context_set_job",
                          {{"projectId", "p"}, {"job", {{"link", link_4096 + "l"}, {"description", ""}}}})),
            "JOB_TOO_LARGE");
  EXPECT_EQ(error_of(call("project_context_set_job",
                          {{"projectId", "p"}, {"job", {{"link", ""}, {"description", ten_thousand + "ж"}}}})),
            "JOB_TOO_LARGE");
  // A job that is not an object is refused. Only the refusal is checked here, not its text.
  EXPECT_FALSE(call("project_context_set_job", {{"projectId", "p"}, {"job", "a job"}}).ok);

  // A stored brief stays while link and description are the same; a change of spaces is a change.
  records::ProjectContext with_brief;
  with_brief.job.link = "https://jobs.example/1";
  with_brief.job.description = "Engineer";
  with_brief.job.prepared = records::PreparedJob{std::string(64, 'a'), 2, "brief"};
  // The brief goes straight into the file, because the jobs sent by the commands below carry only
  // a link and a description.
  put_file(project_file("q"), records::project_context_to_json(with_brief));
  auto status =
      status_of(call("project_context_set_job",
                     {{"projectId", "q"}, {"job", {{"link", "https://jobs.example/1"}, {"description", "Engineer"}}}}));
  // Sending the same link and description again must neither drop the brief nor mark the context
  // as changed.
  EXPECT_EQ(status.at("job").at("prepared").at("brief").as_string(), "brief");
  EXPECT_FALSE(bj::parse(file_text(project_file("q"))).at("presetModified").as_bool());
  status = status_of(
      call("project_context_set_job",
           {{"projectId", "q"}, {"job", {{"link", "https://jobs.example/1"}, {"description", " Engineer "}}}}));
  // The stored description ends up as "Engineer" again, but the comparison is made with the spaces
  // still there, so the context counts as changed.
  EXPECT_EQ(status.at("job").at("description").as_string(), "Engineer");
  EXPECT_TRUE(bj::parse(file_text(project_file("q"))).at("presetModified").as_bool());
}

TEST_F(ContextCommandTest, UploadsOfEachDocumentKind) {
  struct Case {
    std::string name;
    std::string body;
    // The loop below takes an outcome with a slash for a MIME type, so an error text listed here
    // must not contain one.
    std::string outcome;  // the stored MIME type, or the error
  };
  // Report.PDF shows that the extension is matched without regard to case. An Office file that
  // starts with the ZIP signature passes the format check and stops only at the reader, while
  // other content is refused earlier as invalid. The last case is one byte over the limit of
  // 5242880.
  const Case cases[] = {
      {"Report.PDF", text_pdf(), "application/pdf"},
      {"scan.pdf", blank_pdf(), "DOCUMENT_PDF_NO_TEXT"},
      {"fake.pdf", "not a pdf at all", "The selected file is not a valid PDF"},
      {"notes.txt", "plain words", "text/plain"},
      {"guide.md", "# Title", "text/markdown"},
      {"table.csv", "a,b\n1,2", "text/csv"},
      {"data.json", R"({"k":1})", "application/json"},
      {"letter.docx", std::string("PK\x03\x04", 4) + "zip", "DOCUMENT_OFFICE_READER_UNAVAILABLE"},
      {"sheet.xlsx", std::string("PK\x03\x04", 4) + "zip", "DOCUMENT_OFFICE_READER_UNAVAILABLE"},
      {"deck.pptx", std::string("PK\x03\x04", 4) + "zip", "DOCUMENT_OFFICE_READER_UNAVAILABLE"},
      {"letter.docx", "not a zip", "The selected file is not a valid Office document"},
      {"empty.txt", "", "The selected file is empty"},
      {"big.txt", std::string(5'242'881, 'a'), "Choose a file no larger than 5 MB"},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    // The number grows only after an accepted document, so each of the five accepted ones gets a
    // project of its own and the limit of five documents is never met. Refused documents go to the
    // next project in turn: scan.pdf and fake.pdf are sent to kinds-1, which then takes notes.txt.
    const std::string project = "kinds-" + std::to_string(accepted % 5);
    const auto answer = upload_to_project(project, c.name, c.body);
    if (c.outcome.find('/') != std::string::npos) {
      ASSERT_TRUE(answer.ok) << c.name << " " << answer.json;
      ++accepted;
      const auto status = status_of(answer);
      const auto& docs = status.at("materials").as_array();
      // A new document is added at the end of the list, so the last entry is the one just
      // uploaded.
      EXPECT_EQ(docs.back().at("mimeType").as_string(), c.outcome) << c.name;
      EXPECT_EQ(docs.back().at("sizeBytes").to_number<std::uint64_t>(), c.body.size()) << c.name;
    } else {
      EXPECT_EQ(error_of(answer), c.outcome) << c.name;
    }
  }
  EXPECT_EQ(accepted, 5);
  // Nothing refused left a file behind.
  std::size_t files = 0;
  // Directories are entries of this walk too, so only regular files are counted: one for each
  // accepted document.
  for (const auto& e : stdfs::recursive_directory_iterator(data_ / "project-materials"))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 5u);
}

TEST_F(ContextCommandTest, AnUploadCreatesTheContextAndTheLimitsKeepTheRestOut) {
  const auto status = status_of(upload_to_project("new", "a.txt", "first"));
  EXPECT_TRUE(status.at("presetModified").as_bool());
  EXPECT_FALSE(status.contains("missingMaterials"));
  EXPECT_TRUE(bj::parse(file_text(project_file("new"))).at("presetModified").as_bool());
  // Four more documents after a.txt fill the project to its limit of five, so the next upload is
  // one too many.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(upload_to_project("new", "n" + std::to_string(i) + ".txt", "x").ok);
  const std::string before = file_text(project_file("new"));
  EXPECT_EQ(error_of(upload_to_project("new", "six.txt", "x")), "A project can hold up to 5 documents");
  // The refused sixth document leaves neither a file in the directory nor a change in the context.
  EXPECT_EQ(entries_of(project_dir("new")).size(), 5u);
  EXPECT_EQ(file_text(project_file("new")), before);

  // The target is checked after the document.
  EXPECT_EQ(error_of(upload_to_project("", "tool.exe", "MZ")),
            "Supported formats: PDF, DOCX, XLSX, PPTX, TXT, MD, CSV, JSON");
  // The same empty identifier as for tool.exe: there the format error came first, and only an
  // acceptable document gets as far as the check of the project.
  EXPECT_EQ(error_of(upload_to_project("", "a.txt", "ok")), kInvalidProject);
  EXPECT_EQ(error_of(upload_to_project("../../x", "a.txt", "ok")), kInvalidProject);
  // Sends a JSON value where the document's bytes belong. Headers and project are in order, so the
  // kind of body is the only reason to refuse it.
  EXPECT_EQ(error_of(send("project_context_add_material", bj::value{{"bytes", "abc"}},
                          {{"x-project-id", "p"}, {"x-file-name", "a.txt"}})
                         .wait()),
            "Document body must be binary");
}

TEST_F(ContextCommandTest, HostileUploadHeadersNeverNameAStoredFile) {
  struct Case {
    desktop::Headers headers;
    std::string outcome;  // "=<display name>" when accepted, else the error
  };
  // Over 10 KiB, far longer than common file systems allow for a name. The display name is kept
  // whole, so it cannot be what the file is stored under.
  const std::string long_name = std::string(10 * 1024, 'n') + ".txt";
  // A raw byte outside ASCII or a raw NUL is refused before decoding, while a raw tab passes.
  // Percent escapes are decoded next and must give valid UTF-8: "ab%E2%82" breaks off inside a
  // character that starts at index 2. A plus sign stays a plus sign, "100%.txt" stays as it is
  // because "%.t" is no escape, and "%00" gives a NUL in the display name. Header names match in
  // any letter case, and the first of two equal ones counts.
  const Case cases[] = {
      {{{"x-file-name", "a.txt"}}, "Missing project identifier"},
      {{{"x-project-id", "p"}}, "Missing document file name"},
      {{{"x-project-id", "p\xC3\xA9"}, {"x-file-name", "a.txt"}}, "failed to convert header to a str"},
      {{{"x-project-id", "p"}, {"x-file-name", "caf\xC3\xA9.txt"}}, "failed to convert header to a str"},
      {{{"x-project-id", "p"}, {"x-file-name", std::string("a\0.txt", 6)}}, "failed to convert header to a str"},
      {{{"x-project-id", "p"}, {"x-file-name", "%FF.txt"}}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{{"x-project-id", "p"}, {"x-file-name", "ab%E2%82"}}, "incomplete utf-8 byte sequence from index 2"},
      {{{"x-project-id", "p"}, {"x-file-name", "report%20Q1.txt"}}, "=report Q1.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", "a+b.txt"}}, "=a+b.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", "100%.txt"}}, "=100%.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", "%2E%2E%2F%2E%2E%2Fout.txt"}}, "=../../out.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", "/etc/passwd.txt"}}, "=/etc/passwd.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", "nul%00.txt"}}, std::string("=nul\0.txt", 9)},
      {{{"x-project-id", "p"}, {"x-file-name", "tab\tname.txt"}}, "=tab\tname.txt"},
      {{{"X-Project-Id", "q"}, {"X-FILE-NAME", "upper.txt"}, {"x-file-name", "second.txt"}}, "=upper.txt"},
      {{{"x-project-id", "p"}, {"x-file-name", long_name}}, "=" + long_name},
  };
  for (const auto& c : cases) {
    const auto answer = upload("project_context_add_material", c.headers, "body");
    if (c.outcome.starts_with('=')) {
      ASSERT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(status_of(answer).at("materials").as_array().back().at("fileName").as_string(), c.outcome.substr(1));
    } else {
      EXPECT_EQ(error_of(answer), c.outcome);
    }
    // The first seven cases are refused, so the directory need not exist until the eighth has been
    // accepted.
    if (stdfs::exists(project_dir("p"))) {
      // The stored name has its own prefix and stays short whatever the header says, so slashes,
      // dots and NULs in a display name never become part of a path.
      for (const auto& f : entries_of(project_dir("p"))) EXPECT_TRUE(f.starts_with("material-") && f.size() < 80) << f;
    }
    // Space for the next document.
    for (const auto& project : {"p", "q"}) {
      // Eight of the accepted names go to "p", which can hold only five documents. Without this
      // step the sixth would be refused for the limit and not judged by its name.
      const auto docs = status_of(call("project_context_status", {{"projectId", project}})).at("materials").as_array();
      for (const auto& d : docs)
        ASSERT_TRUE(call("project_context_remove_material", {{"projectId", project}, {"materialId", d.at("id")}}).ok);
    }
  }
  std::vector<std::string> top = entries_of(data_);
  // Names such as "../../out.txt" and "/etc/passwd.txt" must not have made a file or directory at
  // the top of the data directory.
  EXPECT_EQ(top, (std::vector<std::string>{"project-context", "project-materials"}));
  // Removing the last document leaves the project's directory in place, so both are still listed.
  EXPECT_EQ(entries_of(data_ / "project-materials"), (std::vector<std::string>{"p", "q"}));
}

TEST_F(ContextCommandTest, RemovingADocumentSavesTheContextAndThenDeletesItsFile) {
  const auto status = status_of(upload_to_project("p", "a.txt", "aaa"));
  const std::string id(status.at("materials").as_array()[0].at("id").as_string());
  // An unknown document id is no error: the answer is the unchanged status.
  const auto unknown = status_of(call("project_context_remove_material", {{"projectId", "p"}, {"materialId", "nope"}}));
  EXPECT_EQ(unknown.at("materials").as_array().size(), 1u);
  const auto first = call("project_context_remove_material", {{"projectId", "p"}, {"materialId", id}});
  EXPECT_EQ(status_of(first).at("materials").as_array().size(), 0u);
  EXPECT_EQ(entries_of(project_dir("p")), std::vector<std::string>{});
  // Removing the same document again gives the very same answer, so a repeated request does no
  // harm.
  EXPECT_EQ(call("project_context_remove_material", {{"projectId", "p"}, {"materialId", id}}).json, first.json);
  // A project without a file gets its default written.
  EXPECT_TRUE(call("project_context_remove_material", {{"projectId", "blank"}, {"materialId", "x"}}).ok);
  EXPECT_TRUE(stdfs::exists(project_file("blank")));
  EXPECT_EQ(error_of(call("project_context_remove_material", {{"projectId", "a.b"}, {"materialId", "x"}})),
            kInvalidProject);
}

TEST_F(ContextCommandTest, DetachClearsOnlyTheNamedPresetAndJudgesTheRestWithoutTheJob) {
  auto attach = [&](const std::string& project, const std::string& extra_key, bj::value extra) {
    // The flag is stored as true, so a false one after detaching must come from judging the
    // content anew and not from the old value.
    bj::object ctx{{"presetId", "preset-abc"}, {"presetModified", true}};
    if (!extra_key.empty()) ctx[extra_key] = std::move(extra);
    put_file(project_file(project), bj::serialize(ctx));
  };
  // Each context differs from the default in one field only, which shows how that field counts
  // once the preset is gone: a job, instructions that are blank, and a language other than "auto".
  attach("job-only", "job", bj::object{{"link", "https://x.example"}, {"description", "Role"}});
  attach("blank", "customInstructions", " \n ");
  attach("english", "language", "en");
  // The stored flag leaves the job out; the status, without a preset, judges the whole content.
  EXPECT_TRUE(status_of(call("project_context_detach_preset", {{"projectId", "job-only"}, {"presetId", "preset-abc"}}))
                  .at("presetModified")
                  .as_bool());
  EXPECT_FALSE(bj::parse(file_text(project_file("job-only"))).at("presetModified").as_bool());
  EXPECT_FALSE(status_of(call("project_context_detach_preset", {{"projectId", "blank"}, {"presetId", "preset-abc"}}))
                   .at("presetModified")
                   .as_bool());
  EXPECT_FALSE(bj::parse(file_text(project_file("blank"))).at("presetModified").as_bool());
  const auto english =
      status_of(call("project_context_detach_preset", {{"projectId", "english"}, {"presetId", "preset-abc"}}));
  // The language counts as a change of the project's own, unlike blank instructions, so the flag
  // stays true after the link is cleared.
  EXPECT_TRUE(english.at("presetModified").as_bool());
  EXPECT_TRUE(english.at("presetId").is_null());
  EXPECT_TRUE(bj::parse(file_text(project_file("english"))).at("presetId").is_null());

  attach("other", "", nullptr);
  const std::string before = file_text(project_file("other"));
  // The context follows preset-abc, so a request to detach preset-xyz changes nothing and the file
  // keeps its text.
  EXPECT_EQ(status_of(call("project_context_detach_preset", {{"projectId", "other"}, {"presetId", "preset-xyz"}}))
                .at("presetId")
                .as_string(),
            "preset-abc");
  EXPECT_EQ(file_text(project_file("other")), before);
  EXPECT_TRUE(call("project_context_detach_preset", {{"projectId", "none"}, {"presetId", "preset-abc"}}).ok);
  // Detaching from a project without a stored context succeeds but does not write a default file
  // for it.
  EXPECT_FALSE(stdfs::exists(project_file("none")));
}

TEST_F(ContextCommandTest, CloneCopiesAnOwnContextWithItsDocumentsOrOnlyThePresetLink) {
  ASSERT_TRUE(call("project_context_set_instructions", {{"projectId", "src"}, {"customInstructions", "Mine"}}).ok);
  const auto source = status_of(upload_to_project("src", "a.txt", "aaa"));
  const auto clone =
      status_of(call("project_context_clone", {{"sourceProjectId", "src"}, {"targetProjectId", "session-1"}}));
  // The copy keeps the document ids, the stored file names and the text of the context file. A
  // document id is therefore not unique across projects; each project finds its documents in its
  // own directory.
  EXPECT_EQ(clone.at("materials"), source.at("materials"));
  EXPECT_EQ(clone.at("customInstructions").as_string(), "Mine");
  EXPECT_EQ(entries_of(project_dir("session-1")), entries_of(project_dir("src")));
  EXPECT_EQ(file_text(project_file("session-1")), file_text(project_file("src")));

  // Onto itself: nothing written.
  const std::string src_before = file_text(project_file("src"));
  // The source exists, so this call would fail with "The target context already exists" if the two
  // identifiers were not compared first.
  EXPECT_TRUE(call("project_context_clone", {{"sourceProjectId", "src"}, {"targetProjectId", "src"}}).ok);
  EXPECT_EQ(file_text(project_file("src")), src_before);

  // A target with either its file or its documents directory is refused.
  stdfs::create_directories(project_dir("dir-only"));
  // Even an empty context object counts as an existing target, and the refusal must leave it as it
  // is.
  put_file(project_file("file-only"), "{}");
  for (const std::string target : {"dir-only", "file-only", "session-1"})
    EXPECT_EQ(error_of(call("project_context_clone", {{"sourceProjectId", "src"}, {"targetProjectId", target}})),
              "The target context already exists")
        << target;
  EXPECT_EQ(file_text(project_file("file-only")), "{}");
  EXPECT_EQ(error_of(call("project_context_clone", {{"sourceProjectId", "../src"}, {"targetProjectId", "a/b"}})),
            kInvalidProject);

  // A project following a preset unchanged gives a context that only names the preset.
  const std::string preset = id_named(list_of(call("context_preset_create_empty", {{"name", "P"}})), "P");
  ASSERT_TRUE(upload_to_preset(preset, "p.txt", "ppp").ok);
  // Applying the preset without changing anything afterwards is what makes "follower" a context
  // that only follows it.
  ASSERT_TRUE(call("context_preset_apply", {{"presetId", preset}, {"targetContextId", "follower"}}).ok);
  const auto linked =
      status_of(call("project_context_clone", {{"sourceProjectId", "follower"}, {"targetProjectId", "session-2"}}));
  EXPECT_EQ(linked.at("presetId").as_string(), preset);
  EXPECT_FALSE(linked.at("presetModified").as_bool());
  // The one document is the preset's: the new project lists it through the link and has no
  // documents directory of its own.
  EXPECT_EQ(linked.at("materials").as_array().size(), 1u);
  EXPECT_FALSE(stdfs::exists(project_dir("session-2")));
  EXPECT_EQ(bj::parse(file_text(project_file("session-2"))).at("presetId").as_string(), preset);

  // No stored context: the default is written for the target.
  EXPECT_FALSE(
      status_of(call("project_context_clone", {{"sourceProjectId", "nothing"}, {"targetProjectId", "session-3"}}))
          .at("presetModified")
          .as_bool());
  // Cloning writes a file even when the source has none, whereas asking for the status of such a
  // project does not.
  EXPECT_TRUE(stdfs::exists(project_file("session-3")));

  // A deleted preset's link is copied as stored; the answer no longer names it.
  ASSERT_TRUE(call("context_preset_delete", {{"presetId", preset}}).ok);
  const auto orphan =
      status_of(call("project_context_clone", {{"sourceProjectId", "follower"}, {"targetProjectId", "session-4"}}));
  EXPECT_TRUE(orphan.at("presetId").is_null());
  EXPECT_EQ(bj::parse(file_text(project_file("session-4"))).at("presetId").as_string(), preset);
}

TEST_F(ContextCommandTest, AFailedCloneLeavesNoTarget) {
  ASSERT_TRUE(upload_to_project("src", "a.txt", "aaa").ok);
  ASSERT_TRUE(upload_to_project("src", "b.txt", "bbb").ok);
  for (const auto& f : entries_of(project_dir("src"))) {
    // The context still lists b.txt, but its file is gone, so the clone cannot copy every listed
    // document. The file of a.txt is still there and could be copied, which is why the target
    // directory is checked as well as the context file.
    if (file_text(project_dir("src") / f) == "bbb") stdfs::remove(project_dir("src") / f);
  }
  EXPECT_FALSE(call("project_context_clone", {{"sourceProjectId", "src"}, {"targetProjectId", "dst"}}).ok);
  EXPECT_FALSE(stdfs::exists(project_file("dst")));
  EXPECT_FALSE(stdfs::exists(project_dir("dst")));
}

TEST_F(ContextCommandTest, DiscardDeletesWhatTheIdentifiersNameAndNothingElse) {
  ASSERT_TRUE(upload_to_project("old", "a.txt", "aaa").ok);
  // No context lists this file. It must go too, since a discard removes the directory as a whole
  // and not just the listed documents.
  put_file(project_dir("old") / "stray.bin", "not a document");
  ASSERT_TRUE(upload_to_project("kept", "a.txt", "aaa").ok);
  put_file(data_ / "x.json", "{}");
  EXPECT_EQ(
      call("project_context_discard", {{"projectIds", bj::array{"old", "never", "../x", std::string(65, 'a'), ""}}})
          .json,
      "null");
  EXPECT_FALSE(stdfs::exists(project_file("old")));
  EXPECT_FALSE(stdfs::exists(project_dir("old")));
  EXPECT_TRUE(stdfs::exists(project_file("kept")));
  // The project that was not named keeps both its context and its document.
  EXPECT_EQ(entries_of(project_dir("kept")).size(), 1u);
  EXPECT_TRUE(stdfs::exists(data_ / "x.json"));
  EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{}}}).json, "null");
  // A single string in place of a list is refused.
  EXPECT_FALSE(call("project_context_discard", {{"projectIds", "old"}}).ok);
}

// Whatever the page asks to discard, a context that a stored session names stays with its documents;
// a check that cannot answer keeps the context too.
TEST_F(ContextCommandTest, ADiscardSparesTheContextsThatStoredSessionsName) {
  for (const char* id : {"used", "unknown", "free"}) ASSERT_TRUE(upload_to_project(id, "cv.txt", "my cv").ok);
  struct Installed {
    Installed() {
      install_project_use_check([](std::string_view id) -> Result<bool> {
        // The check can give three answers: used, not used, or an error. The error must count as
        // "used", because deleting a context that a session still needs could not be undone.
        if (id == "unknown") return fail("the sessions could not be read");
        return id == "used";
      });
    }
    // Clears the check when the test ends, also when a failed ASSERT leaves it early, so that it
    // does not stay installed for later tests.
    ~Installed() { install_project_use_check({}); }
  } installed;
  EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{"used", "unknown", "free"}}}).json, "null");
  for (const char* kept : {"used", "unknown"}) {
    EXPECT_TRUE(stdfs::exists(project_file(kept))) << kept;
    EXPECT_EQ(entries_of(project_dir(kept)).size(), 1u) << kept;
  }
  // Only "free" has a clear answer that no session uses it. It is deleted although the check
  // failed for "unknown" in the same call.
  EXPECT_FALSE(stdfs::exists(project_file("free")));
  EXPECT_FALSE(stdfs::exists(project_dir("free")));
}

// Signed in as one account, the commands leave the contexts used by another account's sessions
// alone: read, changed, copied from or into, applied a preset to, saved into a preset, or discarded.
// The dispatcher asks the App's guard before any of their bodies runs; a discard is not refused but
// runs without them.
TEST_F(ContextCommandTest, AnotherAccountsProjectContextsAreRefused) {
  // Both projects, the instructions and the preset are made before the guard is installed, because
  // afterwards the commands on "theirs" would be refused.
  ASSERT_TRUE(upload_to_project("theirs", "a.txt", "aaa").ok);
  ASSERT_TRUE(upload_to_project("mine", "a.txt", "aaa").ok);
  ASSERT_TRUE(call("project_context_set_instructions", {{"projectId", "theirs"}, {"customInstructions", "Theirs."}}).ok);
  const std::string preset = create_preset("Mine");
  const std::string presets_before = file_text(presets_file());
  auto guard = std::make_shared<desktop::OwnedIdGuard>();
  // One refused identifier is enough to refuse the whole call, so a clone fails whether "theirs"
  // is its source or its target.
  guard->check = [](const std::vector<desktop::OwnedId>& ids) -> Status {
    for (const auto& owned : ids)
      if (owned.kind == desktop::OwnedKind::project && owned.id == "theirs") return fail("ACCOUNT_CHANGED");
    return {};
  };
  app_.manage(guard);
  const auto before = file_text(project_file("theirs"));
  // Puts "theirs" into each argument that can name a project: the project itself, the source or
  // the target. The document "m" and the preset "p" do not exist, but the answer is still
  // ACCOUNT_CHANGED because the guard comes before the command looks for them.
  const std::pair<std::string, bj::object> refused[] = {
      {"project_context_status", {{"projectId", "theirs"}}},
      {"project_context_set_mode", {{"projectId", "theirs"}, {"mode", "call"}}},
      {"project_context_set_language", {{"projectId", "theirs"}, {"language", "de"}}},
      {"project_context_set_instructions", {{"projectId", "theirs"}, {"customInstructions", "x"}}},
      {"project_context_set_response_length", {{"projectId", "theirs"}, {"responseLength", "concise"}}},
      {"project_context_remove_material", {{"projectId", "theirs"}, {"materialId", "m"}}},
      {"project_context_detach_preset", {{"projectId", "theirs"}, {"presetId", "p"}}},
      {"project_context_clone", {{"sourceProjectId", "theirs"}, {"targetProjectId", "copy"}}},
      {"project_context_clone", {{"sourceProjectId", "mine"}, {"targetProjectId", "theirs"}}},
      {"context_preset_apply", {{"presetId", preset}, {"targetContextId", "theirs"}}},
      {"context_preset_duplicate", {{"presetId", preset}, {"sourceContextId", "theirs"}}},
      {"context_preset_save_current", {{"sourceContextId", "theirs"}}},
  };
  for (const auto& [name, args] : refused) {
    EXPECT_EQ(error_of(call(name, args)), "ACCOUNT_CHANGED") << name;
  }
  // An upload names its project in a header and not in its arguments, and the guard has to see
  // that identifier as well.
  EXPECT_EQ(error_of(upload_to_project("theirs", "b.txt", "bbb")), "ACCOUNT_CHANGED");
  EXPECT_EQ(file_text(project_file("theirs")), before);
  EXPECT_EQ(entries_of(project_dir("theirs")).size(), 1u);
  EXPECT_EQ(file_text(presets_file()), presets_before);
  // The refused clone from "theirs" must not have written a context for its target.
  EXPECT_FALSE(stdfs::exists(project_file("copy")));
  // The account's own projects still answer.
  EXPECT_TRUE(call("project_context_status", {{"projectId", "mine"}}).ok);
  EXPECT_TRUE(call("context_preset_apply", {{"presetId", preset}, {"targetContextId", "mine"}}).ok);
  // A discard passes over another account's project and still discards the account's own.
  EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{"mine", "theirs"}}}).json, "null");
  EXPECT_FALSE(stdfs::exists(project_file("mine")));
  EXPECT_FALSE(stdfs::exists(project_dir("mine")));
  EXPECT_EQ(file_text(project_file("theirs")), before);
  EXPECT_EQ(entries_of(project_dir("theirs")).size(), 1u);
}

}  // namespace
}  // namespace tolvek::context::test
