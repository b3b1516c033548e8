// Extraction end to end on PDFs built with qpdf: fonts and encodings, forms, page order, the page
// cap, limits and the truncation marker, probe mode and page failures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "pdf_text/cid_to_unicode.hpp"
#include "pdf_text/extract.hpp"
#include "pdf_text/page_text.hpp"
#include "pdf_text/standard_font_metrics.hpp"
#include "pdf_text/quiet_faults.hpp"
#include "pdf_text/pdf_fixtures.hpp"
#include "pdf_text/recorded_diagnostics.hpp"

namespace tolvek::pdf_text {
namespace {

using test::PdfBuilder;
using test::text_line;

PdfExtraction extract_bytes(const std::string& pdf, std::size_t limit = 4194304, bool probe = false) {
  return run_pdf_extraction_from_memory(pdf, limit, probe);
}

std::string one_page(const std::string& content) {
  PdfBuilder b;
  b.add_page(content, PdfBuilder::resources({{"F1", b.helvetica()}}));
  return b.bytes();
}

TEST(PdfExtract, SimpleFontLinesAndWordSpacing) {
  const std::string content =
      "BT /F1 12 Tf 72 720 Td (Hello) Tj 40 0 Td (world) Tj ET\n"
      "BT /F1 12 Tf 72 700 Td [(Kern)-60(ed)] TJ 0 -20 Td (Caf\\351 \\200 \\223) Tj ET\n";
  const auto run = extract_bytes(one_page(content));
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "Hello world\nKerned\nCaf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9C\n\n");
  EXPECT_TRUE(run.failures.empty());
  EXPECT_EQ(run.page_count, 1u);
}

// Words that a producer separates by spacing or position instead of a space glyph: a gap of more
// than a tenth of the font size between two glyphs is a word break, whatever made it.
TEST(PdfExtract, GapsMadeBySpacingOrPositionSeparateWords) {
  const struct {
    const char* content;
    const char* text;
  } cases[] = {
      // groff's justification: the last letter of one word and the first of the next in one string,
      // pulled apart by character spacing (3 units at size 10; Helvetica's "grof" is 17.23 wide and
      // its "f" 2.78), then the rest placed where that string ends.
      {"BT /F1 10 Tf 72 720 Td (grof) Tj 17.23 0 Td 3 Tc (fd) Tj 0 Tc 11.34 0 Td (ocuments) Tj ET", "groff documents"},
      // Word spacing on a space glyph still reads as one space.
      {"BT /F1 10 Tf 72 720 Td 4 Tw (below the) Tj ET", "below the"},
      // A TJ offset of 0.12 em between words, and kerning of 0.06 em inside one.
      {"BT /F1 10 Tf 72 720 Td [(below)-120(the)] TJ ET", "below the"},
      {"BT /F1 10 Tf 72 720 Td [(W)60(ord)] TJ ET", "Word"},
      // Negative character spacing tightens a word without splitting it.
      {"BT /F1 10 Tf 72 720 Td -0.5 Tc (even if) Tj ET", "even if"},
      // A word placed by its own text matrix after the previous one's end.
      {"BT /F1 10 Tf 1 0 0 1 72 720 Tm (even) Tj 1 0 0 1 95.5 720 Tm (if) Tj ET", "even if"},
      {"BT /F1 10 Tf 1 0 0 1 72 720 Tm (ev) Tj 1 0 0 1 82.5 720 Tm (en) Tj ET", "even"},
  };
  for (const auto& c : cases) {
    const auto run = extract_bytes(one_page(c.content));
    ASSERT_TRUE(run.text) << c.content;
    EXPECT_EQ(*run.text, std::string(c.text) + "\n\n") << c.content;
  }
}

// A standard font without /Widths is measured with the standard metrics, so that a word continued
// where the last glyph really ends stays one word.
TEST(PdfExtract, StandardFontsWithoutWidthsUseTheStandardMetrics) {
  if (!std::filesystem::exists(std::string(kStandardFontMetricsDirectory) + "/NimbusSans-Regular.afm")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  // Helvetica's "Wide" is 22.78 wide at size 10 (a flat 500 per glyph would make it 20).
  const auto run = extract_bytes(one_page("BT /F1 10 Tf 72 720 Td (Wide) Tj 22.78 0 Td (r) Tj 5 0 Td (one) Tj ET"));
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "Wider one\n\n");

  const std::pair<const char*, const char*> names[] = {
      {"Helvetica", "NimbusSans-Regular.afm"},      {"Helvetica-BoldOblique", "NimbusSans-BoldItalic.afm"},
      {"ABCDEF+Arial,Bold", "NimbusSans-Bold.afm"}, {"ArialMT", "NimbusSans-Regular.afm"},
      {"Times-Roman", "NimbusRoman-Regular.afm"},   {"TimesNewRomanPS-ItalicMT", "NimbusRoman-Italic.afm"},
      {"Courier-Oblique", "NimbusMonoPS-Italic.afm"}, {"CourierNewPSMT", "NimbusMonoPS-Regular.afm"},
      {"Helvetica-Narrow", ""},                     {"Symbol", ""},
      {"DejaVuSans", ""},                           {"Timeless", ""},
  };
  for (const auto& [name, file] : names) EXPECT_EQ(standard_font_metrics_file(name), file) << name;
}

TEST(PdfPageLines, WordsBrokenByAHyphenAtALineEndAreJoined) {
  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> joined;
  } cases[] = {
      {{"a com-", "mand line", "next"}, {"a command line", "next"}},
      {{"la r\u00E9-", "\u00E9criture"}, {"la r\u00E9\u00E9criture"}},
      {{"Stra\u00DF-", "burg"}, {"Stra\u00DFburg"}},
      {{"well-", "Known"}, {"well-", "Known"}},        // a capital goes on: a new sentence or a name
      {{"use --", "verbose"}, {"use --", "verbose"}},  // an option, not a broken word
      {{"pages 10-", "twelve"}, {"pages 10-", "twelve"}},
      {{"-", "x"}, {"-", "x"}},
      {{"end-"}, {"end-"}},
  };
  for (const auto& c : cases) EXPECT_EQ(join_hyphenated_lines(c.lines), c.joined) << c.lines.front();
}

TEST(PdfExtract, DifferencesUseTheGlyphNameList) {
  PdfBuilder b;
  auto font = b.font_with_differences({{65, "eacute"}, {66, "fi"}, {67, "uni263A"}, {68, "nosuchglyph"}});
  b.add_page(text_line("(ABCDx)"), PdfBuilder::resources({{"F1", font}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\xC3\xA9" "fi\xE2\x98\xBAx\n\n");  // the ligature reads as its letters
}

// The whole Adobe Glyph List, names for a letter with its mark, and the uniXXXX and uXXXXX forms; a
// name that means nothing known gives no text and is reported once.
TEST(PdfExtract, GlyphNamesOfTheWholeGlyphListAndTheirForms) {
  PdfBuilder b;
  auto font = b.font_with_differences({{65, "equivalence"}, {66, "circleplus"}, {67, "dalethatafpatah"},
                                       {68, "uni00E9"}, {69, "u1F600"}, {70, "Aringacute"}, {71, "glyph-never-named"},
                                       {72, "dotlessj"}});
  b.add_page(text_line("(ABCDEFGH)"), PdfBuilder::resources({{"F1", font}}));
  testing::internal::CaptureStderr();
  const auto run = extract_bytes(b.bytes());
  const auto again = extract_bytes(b.bytes());
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\u2261\u2295\u05D3\u05B2\u00E9\U0001F600\u01FA\u0237\n\n");
  EXPECT_EQ(again.text, run.text);
  const std::string note = "A PDF font names a glyph without known text: glyph-never-named";
  EXPECT_NE(logged.find(note), std::string::npos) << logged;
  EXPECT_EQ(logged.find(note), logged.rfind(note)) << "reported once: " << logged;
}

// A glyph name is the file's text: in the log it cannot start a line of its own.
TEST(PdfExtract, AnUnknownGlyphNameIsLoggedOnOneLine) {
  PdfBuilder b;
  auto font = b.font_with_differences({{65, "bad\n{\"pages\":9}"}});
  b.add_page(text_line("(A)"), PdfBuilder::resources({{"F1", font}}));
  testing::internal::CaptureStderr();
  extract_bytes(b.bytes());
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("without known text: bad?{\"pages\":9}\n"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("\n{"), std::string::npos) << logged;
}

// An accent glyph drawn over a letter reads as the accented letter, in either drawing order and when
// raised over a capital; an accent beside other glyphs stays a character of its own.
TEST(PdfExtract, AccentGlyphsOverLettersComposeWithThem) {
  const struct {
    const char* content;
    const char* text;
  } cases[] = {
      // TeX's order: the accent first, shifted right, then the letter under it (glyphs are 5 wide).
      {"BT /F1 10 Tf 72 720 Td (q) Tj 5.5 0 Td (A) Tj -0.5 0 Td (u) Tj 5 0 Td (e) Tj ET", "q\u00FBe"},
      {"BT /F1 10 Tf 72 720 Td (u) Tj 0.3 0 Td (B) Tj ET", "\u00FC"},
      {"BT /F1 10 Tf 72 720 Td (fran) Tj 20 0 Td (c) Tj 0.4 -0.3 Td (D) Tj ET", "fran\u00E7"},
      {"BT /F1 10 Tf 72 722.5 Td (E) Tj -0.2 -2.5 Td (F) Tj ET", "\u00C9"},
      // No precomposed letter: the letter and its combining mark.
      {"BT /F1 10 Tf 72 720 Td (A) Tj 0 0 Td (x) Tj ET", "x\u0302"},
      // Beside, not over: a caret in a formula and a backquote in code.
      {"BT /F1 10 Tf 72 720 Td (xG2) Tj ET", "x^2"},
      {"BT /F1 10 Tf 72 720 Td (HlsH) Tj ET", "`ls`"},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    auto font = b.font_with_differences({{65, "circumflex"}, {66, "dieresis"}, {67, "cedilla"}, {68, "cedilla"},
                                         {69, "acute"}, {70, "E"}, {71, "asciicircum"}, {72, "grave"}});
    b.add_page(c.content, PdfBuilder::resources({{"F1", font}}));
    const auto run = extract_bytes(b.bytes());
    ASSERT_TRUE(run.text) << c.content;
    EXPECT_EQ(*run.text, std::string(c.text) + "\n\n") << c.content;
  }
}

QPDFObjectHandle identity_font_of_collection(PdfBuilder& b, const std::string& ordering, const std::string& to_unicode = {}) {
  auto font = b.type0_font("Identity-H", to_unicode);
  font.getKey("/DescendantFonts").getArrayItem(0).getKey("/CIDSystemInfo").replaceKey("/Ordering",
                                                                                       QPDFObjectHandle::newString(ordering));
  return font;
}

// Composite fonts without a ToUnicode map read through their character collection's CIDs; codes that
// a ToUnicode map leaves out fall back to them, and fonts of other collections give no made-up text.
TEST(PdfExtract, CidsOfAdobeCollectionsWithoutToUnicode) {
  if (!std::filesystem::exists(std::string(kCidToUnicodeDirectory) + "/Adobe-Japan1")) {
    GTEST_SKIP() << "poppler-data is not installed";
  }
  const struct {
    std::string ordering;
    std::string shown;  // CIDs
    std::string to_unicode;
    std::string text;
  } cases[] = {
      {"Japan1", "<0CD40E8A034B>", "", "\u65E5\u672C\u3042"},  // 3284, 3722, 843
      {"GB1", "<05A505A5>", "", "\u7684\u7684"},                // 1445
      // The map gives the first code; the second comes from the collection.
      {"Japan1", "<0CD40E8A>",
       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange <0000> <FFFF> "
       "endcodespacerange\n1 beginbfchar <0CD4> <0041> endbfchar\nendcmap end end\n",
       "A\u672C"},
      // Not an Adobe collection with a table: nothing to go by.
      {"Identity", "<0CD40E8A>", "", ""},
  };
  for (const auto& c : cases) {
    PdfBuilder b;
    b.add_page(text_line(c.shown), PdfBuilder::resources({{"F1", identity_font_of_collection(b, c.ordering, c.to_unicode)}}));
    const auto run = extract_bytes(b.bytes());
    EXPECT_EQ(run.text.value_or(""), c.text.empty() ? "" : c.text + "\n\n") << c.ordering << " " << c.shown;
  }
}

TEST(CidToUnicodeFile, ReadsOneCodePointPerCidAndRefusesWhatIsNot) {
  const auto dir = test::temp_dir("cid-table");
  {
    std::ofstream(dir / "table") << "0000\n0041\r\n3042\nzz\nD800\n110000\n\n1f600\n";
  }
  auto table = read_cid_to_unicode_file((dir / "table").native());
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table, (CidToUnicodeTable{0, 0x41, 0x3042, 0, 0, 0, 0, 0x1F600}));
  EXPECT_FALSE(read_cid_to_unicode_file((dir / "missing").native()));
  EXPECT_EQ(cid_collection_name("Adobe", "Japan1"), "Adobe-Japan1");
  EXPECT_EQ(cid_collection_name("Adobe", "../../etc/passwd"), "");
  EXPECT_EQ(cid_collection_name("Adobe", "Identity"), "");
  EXPECT_EQ(cid_collection_name("Other", "GB1"), "");
  EXPECT_EQ(cid_to_unicode_table("Adobe-../x"), nullptr);
}

TEST(PdfExtract, Type0IdentityFontThroughItsToUnicodeCMap) {
  PdfBuilder b;
  const std::string tounicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "2 beginbfchar <0001> <65E5> <0002> <672C> endbfchar\n"
      "1 beginbfrange <0010> <0012> <0041> endbfrange\nendcmap end end\n";
  b.add_page(text_line("<000100020010001100120099>"), PdfBuilder::resources({{"F1", b.type0_font("Identity-H", tounicode)}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\xE6\x97\xA5\xE6\x9C\xAC" "ABC\n\n");
}

TEST(PdfExtract, EmbeddedEncodingCMapWithUseCMapAndCidWidths) {
  PdfBuilder b;
  auto font = b.type0_font("Identity-H", "1 begincodespacerange <00> <FF> endcodespacerange 2 beginbfchar <41> <0058> <42> <0059> endbfchar");
  auto base = b.pdf().newStream(std::string("1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <00> <FF> 0 endcidrange"));
  auto enc = b.pdf().newStream(std::string("1 begincidchar <41> 5 endcidchar"));
  enc.getDict().replaceKey("/UseCMap", base);
  font.replaceKey("/Encoding", enc);
  b.add_page(text_line("(AB)"), PdfBuilder::resources({{"F1", font}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "XY\n\n");
}

TEST(PdfExtract, FormXObjectsAreFollowedWithTheirOwnResourcesAndCyclesEnd) {
  PdfBuilder b;
  auto helv = b.helvetica();
  auto inner = b.pdf().makeIndirectObject(b.form(text_line("(Inside form)", 72, 600), PdfBuilder::resources({{"F1", helv}})));
  // The form draws itself again: the repeat is not followed.
  inner.getDict().getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
  inner.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Self", inner);
  inner.replaceStreamData(text_line("(Inside form)", 72, 600) + "/Self Do\n", QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  b.add_page(text_line("(Page text)") + "q 1 0 0 1 0 -100 cm /Fm1 Do Q\n",
             PdfBuilder::resources({{"F1", helv}}, {{"Fm1", inner}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "Page text\nInside form\n\n");
}

TEST(PdfExtract, PagesInOrderWithSeparatorsAndInheritedResources) {
  PdfBuilder b;
  auto helv = b.helvetica();
  for (int i = 1; i <= 3; ++i) b.add_page(text_line(fmt::format("(Page {})", i)), QPDFObjectHandle::newNull());
  // Resources given once on the page tree root.
  b.pdf().getRoot().getKey("/Pages").replaceKey("/Resources", PdfBuilder::resources({{"F1", helv}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "Page 1\n\nPage 2\n\nPage 3\n\n");
}

TEST(PdfExtract, NotAPdfGivesNothingAndOneLoadFailure) {
  const auto run = extract_bytes("this is plain text, not a PDF at all\n");
  EXPECT_FALSE(run.text);
  EXPECT_EQ(run.page_count, 0u);
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].page, 0u);
  EXPECT_TRUE(run.failures[0].text.starts_with("load: ")) << run.failures[0].text;
}

TEST(PdfExtract, BrokenPageBetweenGoodPagesOnlyAddsItsSeparator) {
  PdfBuilder b;
  auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
  b.add_page(text_line("(First)"), res);
  b.add_damaged_page(res);
  b.add_page(text_line("(Third)"), res);
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "First\n\n\n\nThird\n\n");
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_EQ(run.failures[0].page, 2u);
  EXPECT_EQ(first_failure_kind(run.failures[0].text), "page_error");
}

TEST(PdfExtract, OnlyTheFirst512PagesAreReadAndTheMarkerFollows) {
  PdfBuilder b;
  auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
  for (int i = 1; i <= 600; ++i) b.add_page(text_line(fmt::format("(p{})", i)), res);
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  EXPECT_EQ(run.page_count, 600u);
  EXPECT_NE(run.text->find("p512\n\n"), std::string::npos);
  EXPECT_EQ(run.text->find("p513"), std::string::npos);
  EXPECT_TRUE(run.text->ends_with(fmt::format("p512\n\n{}", kTruncationMarker)));
}

TEST(PdfExtract, TextOverTheLimitIsCutOnACharacterBoundaryBeforeTheMarker) {
  // Three-byte characters through a ToUnicode CMap, far more than the limit.
  PdfBuilder b;
  auto font = b.type0_font("Identity-H", "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0001> <3042> endbfchar");
  std::string codes;
  for (int i = 0; i < 3000; ++i) codes += "0001";
  b.add_page(text_line(fmt::format("<{}>", codes)), PdfBuilder::resources({{"F1", font}}));
  const std::string pdf = b.bytes();
  for (std::size_t limit : {std::size_t{100}, std::size_t{143}, std::size_t{1000}}) {
    const auto run = extract_bytes(pdf, limit);
    ASSERT_TRUE(run.text);
    EXPECT_LE(run.text->size(), limit);
    ASSERT_TRUE(run.text->ends_with(kTruncationMarker));
    const std::string body = run.text->substr(0, run.text->size() - kTruncationMarker.size());
    EXPECT_EQ(body.size() % 3, 0u);
    EXPECT_GT(body.size() + 3, limit - kTruncationMarker.size());
  }
  EXPECT_FALSE(extract_bytes(pdf, 0).text);   // limit 0: nothing is stored, no marker
  const auto small = extract_bytes(pdf, 40);  // too small for the marker
  ASSERT_TRUE(small.text);
  EXPECT_EQ(small.text->size(), 39u);
}

TEST(PdfExtract, ProbeFindsTheFirstReadableCharacterOnAnyPage) {
  PdfBuilder b;
  auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
  b.add_page(text_line("(   )"), res);
  b.add_page("", res);
  b.add_page(text_line("(  x)"), res);
  const auto found = extract_bytes(b.bytes(), 0, true);
  EXPECT_EQ(found.text, "text");

  PdfBuilder blank;
  blank.add_page("0 0 m 100 100 l S\n", QPDFObjectHandle::newNull());  // a drawing, no text layer
  EXPECT_FALSE(extract_bytes(blank.bytes(), 0, true).text);
  EXPECT_FALSE(extract_bytes(blank.bytes()).text);  // only separators: nothing
}

TEST(PdfExtract, OutsideTheWorkerFailuresAreRecordedAsOneDiagnostic) {
  test::RecordedDiagnostics diagnostics;
  const auto dir = test::temp_dir("diag");
  const auto not_pdf = dir / "notes.pdf";
  { std::ofstream(not_pdf) << "hello"; }
  EXPECT_FALSE(extract_pdf_text(not_pdf, 4194304, false));
  const auto good = [&] {
    PdfBuilder b;
    b.add_page(text_line("(fine)"), PdfBuilder::resources({{"F1", b.helvetica()}}));
    return b.write(dir, "good.pdf");
  }();
  EXPECT_EQ(extract_pdf_text(good, 4194304, false), "fine\n\n");
  EXPECT_EQ(extract_pdf_text(good, 0, true), "text");
  const auto& events = diagnostics.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Could not extract text from some PDF pages");
  EXPECT_EQ(events[0].fields, (std::vector<test::DiagnosticField>{{"pages", std::uint64_t{0}},
                                                                   {"failedPages", std::uint64_t{1}},
                                                                   {"extracted", false},
                                                                   {"firstFailure", std::string("load_error")}}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tolvek::pdf_text

namespace tolvek::pdf_text {
namespace {

// A real manual from a Debian documentation package: every page's text comes out in page order,
// each ending with the page's own folio.
TEST(PdfExtractDebianDocument, PagesComeOutInOrder) {
  // The one PDF that Debian's shared-mime-info package ships.
  std::filesystem::path manual;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/doc/shared-mime-info", error)) {
    if (entry.path().extension() == ".pdf") manual = entry.path();
  }
  if (manual.empty()) GTEST_SKIP() << "shared-mime-info is not installed";
  const auto run = run_pdf_extraction(manual, 4194304, false);
  ASSERT_TRUE(run.text);
  EXPECT_TRUE(run.failures.empty());
  ASSERT_EQ(run.page_count, 17u);
  std::vector<std::string> pages;
  std::string_view rest = *run.text;
  for (auto at = rest.find("\n\n"); at != std::string_view::npos; at = rest.find("\n\n")) {
    pages.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 2);
  }
  EXPECT_TRUE(rest.empty());
  ASSERT_EQ(pages.size(), 17u);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pages[i].starts_with("Shared MIME-info Database\n")) << i + 1;
    EXPECT_TRUE(pages[i].ends_with(fmt::format("\n{}", i + 1))) << i + 1;
  }
  EXPECT_NE(pages[0].find("Many programs and desktops use the MIME system"), std::string::npos);
}

}  // namespace
}  // namespace tolvek::pdf_text

namespace tolvek::pdf_text {
namespace {

TEST(PdfExtract, FormsDrawingFormsAreBoundedPerPage) {
  PdfBuilder b;
  auto helv = b.helvetica();
  QPDFObjectHandle next = b.pdf().makeIndirectObject(b.form("BT /F1 1 Tf 0 0 Td (x) Tj ET\n", PdfBuilder::resources({{"F1", helv}})));
  std::string calls;
  for (int i = 0; i < 10; ++i) calls += "/N Do\n";
  for (int level = 0; level < 8; ++level) {
    next = b.pdf().makeIndirectObject(b.form(calls, PdfBuilder::resources({}, {{"N", next}})));
  }
  b.add_page("/N Do\n", PdfBuilder::resources({}, {{"N", next}}));
  const auto run = extract_bytes(b.bytes());
  ASSERT_TRUE(run.text);
  const auto xs = static_cast<std::size_t>(std::count(run.text->begin(), run.text->end(), 'x'));
  EXPECT_GT(xs, 0u);
  EXPECT_LE(xs, 2000u);  // ten to the eighth without a bound
}

TEST(PdfGuardedStep, FaultsBecomeShortMessages) {
  EXPECT_EQ(guarded([] {}), std::nullopt);
  EXPECT_EQ(guarded([] { throw std::logic_error("broken invariant"); }), "broken invariant");
  EXPECT_EQ(guarded([] { throw 42; }), "unknown panic");
  EXPECT_EQ(guarded([] { throw std::runtime_error(""); }), "unknown panic");
  const auto long_fault = guarded([] { throw std::runtime_error(std::string(200, 'x') + "\xE3\x81\x82"); });
  ASSERT_TRUE(long_fault);
  EXPECT_EQ(*long_fault, std::string(160, 'x'));
  const auto wide = guarded([] {
    std::string s;
    for (int i = 0; i < 170; ++i) s += "\xE3\x81\x82";
    throw std::runtime_error(s);
  });
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->size(), 160u * 3);  // characters, not bytes
}

}  // namespace
}  // namespace tolvek::pdf_text
