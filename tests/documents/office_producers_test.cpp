// Office files written by real producers (python-docx, openpyxl, a hand-made presentation, and the
// same three converted by LibreOffice), read by our Office text and compared with the expected text
// and with the Debian readers docx2txt and xlsx2csv.
//
// Intended differences from the readers, normalised before comparing:
// - docx2txt turns an em dash into " -- " and runs some paragraphs together; its output is compared
//   as the sequence of characters without white space.
// - xlsx2csv heads each sheet "-------- n - name" and keeps empty cells; ours heads it "Sheet n" and
//   leaves empty cells out; the header lines are dropped and the rest compared word for word.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "documents/office_text.hpp"
#include "support/paths.hpp"
#include "support/process.hpp"

namespace tolvek::documents {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> words(const std::string& text, bool drop_sheet_headers) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (drop_sheet_headers && (line.starts_with("-------- ") || line.starts_with("Sheet "))) continue;
    std::istringstream pieces(line);
    std::string word;
    while (pieces >> word) out.push_back(word);
  }
  return out;
}

std::string without_white_space(std::string text) {
  std::string out;
  for (std::size_t pos = 0; (pos = text.find(" -- ", pos)) != std::string::npos;) text.replace(pos, 4, "\u2014");
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

const std::string word_text =
    "Quarterly report\nSales rose by 5% & costs fell <slightly>. Second run with bold text.\nLeft\tRight\n"
    "First line\nSecond line\nName\tScore\t\nAna\t42\t\nПривет, мир — naïve café 東京";
const std::string workbook_text = "Sheet 1\nItem\tCount\tPrice\nApples\t3\t1.5\nPears & plums\t10\t2\n\nSheet 2\nOnly note\nFar cell";
const std::string deck_text = "Slide 1\nWelcome & overview\nFirst point\nSecond point\n\nSlide 2\nResults\nUp 5%";

TEST(OfficeProducers, RealFilesGiveTheirTextAndAgreeWithTheReferenceReaders) {
  fs::path out = fs::path(test::env_or("HOME", "/tmp")) / "office-fixtures";
  auto made = test::run_process({"/usr/bin/python3", test::source_dir() + "/tests/documents/make_office_fixtures.py", out.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  std::vector<std::string> producers{"python"};
  if (fs::exists(out / "libreoffice.docx")) producers.push_back("libreoffice");
  for (const auto& producer : producers) {
    SCOPED_TRACE(producer);
    std::string docx = read_file(out / (producer + ".docx"));
    auto word = extract_docx_text(docx);
    ASSERT_TRUE(word) << word.error();
    EXPECT_EQ(*word, word_text);
    auto reference = test::run_process({"docx2txt"}, docx);
    ASSERT_EQ(reference.exit_code, 0) << reference.err;
    EXPECT_EQ(without_white_space(*word), without_white_space(reference.out));
    if (producer == "libreoffice") {
      std::string normalised = reference.out;
      for (std::size_t pos = 0; (pos = normalised.find(" -- ", pos)) != std::string::npos;)
        normalised.replace(pos, 4, " \u2014 ");
      EXPECT_EQ(words(*word, false), words(normalised, false));
    }

    fs::path xlsx_path = out / (producer + ".xlsx");
    auto sheet = extract_xlsx_text(read_file(xlsx_path));
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(*sheet, workbook_text);
    auto csv = test::run_process({"xlsx2csv", "-a", "-d", "tab", xlsx_path.string()});
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    EXPECT_EQ(words(*sheet, true), words(csv.out, true));

    auto deck = extract_pptx_text(read_file(out / (producer + ".pptx")));
    ASSERT_TRUE(deck) << deck.error();
    EXPECT_EQ(*deck, deck_text);
  }
  EXPECT_EQ(producers.size(), 2u) << "LibreOffice (libreoffice-*-nogui) is not installed; only one producer was checked";
}

}  // namespace
}  // namespace tolvek::documents
