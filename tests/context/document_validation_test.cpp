// The document rules: names, sizes, signatures, and the content stored for each kind. PDFs are
// probed by the real PDF text worker.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/atomic_file.hpp"
#include "context/document_validation.hpp"
#include "context/errors.hpp"
#include "pdf_text/worker_run.hpp"
#include "pdf_text/pdf_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::context {
namespace {

// The Office readers stand in for the document-text code; the PDF probe is the real worker.
DocumentTextReaders test_readers(std::string word = "Body text") {
  // The three Office readers have fixed behaviours: Word returns the chosen text unless the bytes
  // contain "broken", the workbook reader succeeds on whatever it is given, and the presentation
  // reader fails. A table row can thus tell a reader's own error from one made by validation.
  DocumentTextReaders readers;
  readers.probe_pdf = [](const std::filesystem::path& path) {
    return pdf_text::probe_pdf_text(path, {TOLVEK_PDF_WORKER_HOST, {}});
  };
  readers.word_text = [word](std::string_view bytes) -> Result<std::string> {
    if (bytes.find("broken") != std::string_view::npos) return fail("Invalid Office document: not a zip archive");
    return word;
  };
  readers.workbook_text = [](std::string_view) -> Result<std::string> { return std::string("Sheet1\tA1"); };
  readers.presentation_text = [](std::string_view) -> Result<std::string> {
    return fail("The PowerPoint document contains no slides");
  };
  return readers;
}

// The directory must exist: the iterator throws on a missing path, so a result of zero also proves
// that the directory was there.
std::size_t entries_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(DocumentValidation, NamesSizesAndSignatures) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;  // error, or "mime|ext|content"
  };
  // Five MiB is 5 * 1024 * 1024 = 5,242,880 bytes, the largest size accepted; the rows that append
  // one more byte are refused.
  const std::string five_mib(5'242'880, 'a');
  // The rows also fix the order of the checks. The oversized big.pdf consists of letters and would
  // fail its signature too, yet the size error is expected. "PK broken" passes the signature check
  // and fails later, in the reader, whose message comes back unchanged.
  const Case cases[] = {
      {"Notes.TXT", "hello", "text/plain|txt|hello"},
      {"  notes.txt  ", "hello", "text/plain|txt|hello"},
      {"Guide.markdown", "# hi", "text/markdown|md|# hi"},
      {"data.CSV", "a,b", "text/csv|csv|a,b"},
      {"x.json", "{}", "application/json|json|{}"},
      {"notes.txt.bak", "hello", std::string(errors::kSupportedFormats)},
      {"notes", "hello", std::string(errors::kSupportedFormats)},
      {"notes.", "hello", std::string(errors::kSupportedFormats)},
      {"empty.txt", "", std::string(errors::kFileEmpty)},
      {"big.txt", five_mib, "text/plain|txt|" + five_mib},
      {"big.txt", five_mib + "a", std::string(errors::kFileTooLarge)},
      {"big.pdf", five_mib + "a", std::string(errors::kFileTooLarge)},
      {"x.pdf", "%PDF", std::string(errors::kNotPdf)},
      {"x.pdf", "hello world", std::string(errors::kNotPdf)},
      {"x.docx", "P", std::string(errors::kNotOffice)},
      {"x.xlsx", "ZIP", std::string(errors::kNotOffice)},
      {"bad.txt", "\xFF\xFE\x01\x00", std::string(errors::kNotText)},
      {"Report.docx", "PK broken", "Invalid Office document: not a zip archive"},
      {"Report.docx", "PK\x03\x04", "text/plain|txt|Body text"},
      {"Book.xlsx", "PK\x03\x04", "text/plain|txt|Sheet1\tA1"},
      {"Deck.pptx", "PK\x03\x04", "The PowerPoint document contains no slides"},
  };
  const auto readers = test_readers();
  const tolvek::test::TempDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_context_document(c.name, c.bytes, readers, scratch.path());
    // Success and failure are folded into one string so that a single comparison covers both kinds
    // of row.
    const std::string got = r ? r->mime_type + "|" + r->extension + "|" + r->content : r.error();
    // Both sides are cut to 200 characters, which keeps a mismatch in the 5 MiB row readable. The
    // size check below covers the length that the cut hides.
    EXPECT_EQ(got.size() > 200 ? got.substr(0, 200) : got, c.expected.size() > 200 ? c.expected.substr(0, 200) : c.expected);
    if (r) {
      EXPECT_EQ(r->size_bytes, c.bytes.size());
    }
  }
}

TEST(DocumentValidation, WordWithoutTextAndMissingOfficeReaders) {
  const tolvek::test::TempDir scratch;
  // This reader succeeds but hands back no text, so the error has to come from validation itself.
  EXPECT_EQ(validate_context_document("a.docx", "PK..", test_readers(""), scratch.path()).error(), errors::kWordNoText);
  // With no reader set, validation must answer with an error instead of calling an empty function.
  DocumentTextReaders none;
  EXPECT_EQ(validate_context_document("a.pptx", "PK..", none, scratch.path()).error(),
            errors::kOfficeReaderUnavailable);
}

TEST(DocumentValidation, PdfsAreProbedByTheWorkerAndTheirBytesKept) {
  const tolvek::test::TempDir data;
  // The test does not create this directory. Validation has to, or entries_in would throw at the
  // end.
  const auto scratch = data / "app-data";
  pdf_text::test::PdfBuilder with_text;
  with_text.add_page(pdf_text::test::text_line("(Hello from a PDF)"),
                     pdf_text::test::PdfBuilder::resources({{"F1", with_text.helvetica()}}));
  const std::string good = with_text.bytes();
  // A name that is nothing but the extension still counts as a PDF. The original bytes are kept as
  // content, whereas Office files are stored as their extracted text.
  auto r = validate_context_document(".pdf", good, test_readers(), scratch);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->content, good);
  EXPECT_EQ(r->mime_type, "application/pdf");
  EXPECT_EQ(r->extension, "pdf");

  pdf_text::test::PdfBuilder blank;
  // A page without drawing content or resources gives the real worker nothing to find, which must
  // end in the no-text error.
  blank.add_page("", QPDFObjectHandle::newNull());
  auto none = validate_context_document("scan.PDF", blank.bytes(), test_readers(), scratch);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), errors::kPdfNoText);
  EXPECT_EQ(entries_in(scratch), 0u);
}

// The probe's copy of the document lies in the data folder under the temporary-file name the
// start-up clean-up removes, private to the user, and is gone again on every path.
TEST(DocumentValidation, ThePdfCopyIsPrivateAndWhereTheStartUpCleanUpFindsIt) {
  const tolvek::test::TempDir data;
  // These bytes only have to pass the signature check, because the replaced probe never parses
  // them.
  const std::string good = "%PDF-1.4 stand-in";
  std::filesystem::path seen;
  DocumentTextReaders failing = test_readers();
  // The copy is gone once validation returns, so its mode is checked in here and its path is kept
  // for the checks that follow. Returning an error exercises the clean-up after a failed probe.
  failing.probe_pdf = [&](const std::filesystem::path& path) -> Result<bool> {
    seen = path;
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    return fail("DOCUMENT_PDF_READER_UNAVAILABLE");
  };
  EXPECT_EQ(validate_context_document("a.pdf", good, failing, data.path()).error(), "DOCUMENT_PDF_READER_UNAVAILABLE");
  EXPECT_EQ(seen.parent_path(), data.path());
  EXPECT_TRUE(base::is_temporary_file_name(seen.filename().string())) << seen;
  EXPECT_EQ(entries_in(data.path()), 0u);
}

}  // namespace
}  // namespace tolvek::context
