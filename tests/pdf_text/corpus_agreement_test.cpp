// Documents made on this machine by other producers (ReportLab, cairo, groff with Ghostscript, and
// CJK fonts without ToUnicode maps) read the same words as poppler's pdftotext, which serves only
// as the reference reader here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "pdf_text/extract.hpp"
#include "pdf_text/worker_protocol.hpp"
#include "pdf_text/pdf_fixtures.hpp"
#include "support/process.hpp"

namespace tolvek::pdf_text {
namespace {

std::map<std::string, int> words(const std::string& text) {
  std::map<std::string, int> bag;
  std::istringstream in(text);
  for (std::string w; in >> w;) ++bag[w];
  return bag;
}

// The overlap of the two texts' word multisets (Dice coefficient).
double agreement(const std::string& ours, const std::string& reference) {
  const auto a = words(ours), b = words(reference);
  long common = 0, total = 0;
  for (const auto& [w, n] : a) {
    total += n;
    if (auto it = b.find(w); it != b.end()) common += std::min(n, it->second);
  }
  for (const auto& [w, n] : b) total += n;
  return total == 0 ? 1.0 : 2.0 * static_cast<double>(common) / static_cast<double>(total);
}

TEST(PdfCorpusAgreement, GeneratedDocumentsReadLikeTheReferenceReader) {
  const auto dir = test::temp_dir("pdf-corpus");
  const auto made = tolvek::test::run_process({"/usr/bin/python3", TOLVEK_PDF_CORPUS_SCRIPT, dir.native(), "small"});
  if (made.exit_code != 0) GTEST_SKIP() << "the corpus producers are not installed: " << made.err;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto reference = tolvek::test::run_process({"pdftotext", "-enc", "UTF-8", entry.path().native(), "-"});
    ASSERT_EQ(reference.exit_code, 0) << entry.path() << ": " << reference.err;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto ours = run_pdf_extraction_from_memory(bytes, kPdfTextLimit, false);
    ASSERT_TRUE(ours.text) << entry.path();
    EXPECT_GE(agreement(*ours.text, reference.out), 0.98) << entry.path().filename();
    ++files;
  }
  EXPECT_GE(files, 6);
}

}  // namespace
}  // namespace tolvek::pdf_text
