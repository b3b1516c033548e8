/*
 * Checks the text extraction for Word, PowerPoint and Excel files on small archives built in
 * memory. Helpers wrap fragments of XML into parts, make_zip and its relatives pack them, and the
 * public extract functions return either the text or an error message that is compared. Further
 * tests pin the size limits, the handling of member names and entity declarations, and at the
 * lowest level the events of the XML reader. Each test builds its own input, so nothing carries
 * over between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/detail/office_parts.hpp"
#include "documents/detail/xml_reader.hpp"
#include "documents/office_text.hpp"
#include "documents/zip_builder.hpp"

namespace tolvek::documents {
namespace {

using test::docx_with_body;
using test::make_zip;
using test::xlsx_with;

// This helper and the ones below insert their argument as raw XML. Cases rely on that to pass
// references, nested elements and broken markup, so plain text with special characters must be
// escaped by the caller.
std::string para(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
std::string run(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

std::string slide(const std::string& paragraphs) {
  return "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><p:cSld><p:spTree><p:sp><p:txBody>" + paragraphs +
         "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}
std::string slide_para(const std::string& text) { return "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>"; }

struct RunCase {
  const char* name;
  std::string body;
  std::string expected;
};

TEST(WordText, RunsTabsTablesBreaksAndReferences) {
  // A tab counts inside a run but not among the tab stops of the paragraph properties. Each table
  // cell ends with a tab and the row with a newline, giving "x\ty\t\nafter", and white space at
  // the very end is trimmed, giving "x\ty". References are decoded once, so "&amp;lt;" stays
  // "&lt;", and CDATA content is left out.
  std::vector<RunCase> cases{
      {"tab between runs", para(run("a") + "<w:r><w:tab/></w:r>" + run("b")), "a\tb"},
      {"tab stops give nothing",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs></w:pPr>" + run("a") + run("b") + "</w:p>",
       "ab"},
      {"table row",
       "<w:tbl><w:tr><w:tc>" + para(run("x")) + "</w:tc><w:tc>" + para(run("y")) + "</w:tc></w:tr></w:tbl>" +
           para(run("after")),
       "x\ty\t\nafter"},
      {"table row at the end is trimmed",
       "<w:tbl><w:tr><w:tc>" + para(run("x")) + "</w:tc><w:tc>" + para(run("y")) + "</w:tc></w:tr></w:tbl>", "x\ty"},
      {"amp then lt text", para(run("&amp;lt;")), "&lt;"},
      {"hex character reference", para(run("&#x41;&#66;")), "AB"},
      {"two breaks give one newline", para(run("a") + "<w:r><w:br/><w:br/></w:r>" + run("b")), "a\nb"},
      {"break at the start gives nothing", "<w:p><w:r><w:br/></w:r>" + run("a") + "</w:p>", "a"},
      {"paragraphs", para(run("one")) + para(run("two")), "one\ntwo"},
      {"deleted text and field codes are left out",
       para(run("kept") + "<w:del><w:r><w:delText>gone</w:delText></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r>"),
       "kept"},
      {"references outside text are ignored", "<w:p w:x=\"&nbsp;\"><w:r>&nbsp;</w:r>" + run("a") + "</w:p>", "a"},
      {"comments, CDATA and instructions are skipped",
       para("<!-- c --><?pi x?>" + run("a<![CDATA[zz]]>b")), "ab"},
  };
  for (const auto& c : cases) {
    auto text = extract_docx_text(docx_with_body(c.body));
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.name;
  }
}

TEST(WordText, Failures) {
  struct Failure {
    const char* name;
    std::string document;
    // Just the start is compared, because some messages go on with details from the parser or the
    // archive reader.
    std::string error_start;
  };
  // XML predefines five entities and nbsp is not among them, so it fails inside text, although the
  // test above shows it ignored elsewhere. The explicit length 11 counts PK, two control bytes and
  // the seven letters of "garbage".
  std::vector<Failure> cases{
      {"unknown entity", docx_with_body(para(run("a&nbsp;b"))), "Unknown XML entity: nbsp"},
      {"bad character reference", docx_with_body(para(run("&#0;"))), "XML error"},
      {"mismatched end tag", docx_with_body("<w:p><w:r></w:p>"), "XML error"},
      {"no text", docx_with_body(para("")), "The Word document contains no readable text"},
      {"missing part", make_zip({{"other.xml", "<a/>"}}), "Office document is missing word/document.xml"},
      {"not an archive", std::string("PK\x03\x04garbage", 11), "Invalid Office document: "},
      {"not UTF-8", docx_with_body(para(run("\xff"))), "Could not read word/document.xml: invalid utf-8"},
  };
  for (const auto& c : cases) {
    auto text = extract_docx_text(c.document);
    ASSERT_FALSE(text) << c.name;
    EXPECT_TRUE(text.error().starts_with(c.error_start)) << c.name << ": " << text.error();
  }
}

// Slides are sorted by the number in their name, not as strings, so 2 comes before 10 and the name
// without a number goes last. The headers count positions instead: slide2.xml becomes "Slide 1".
// The file under _rels is not taken for a slide.
TEST(PowerPointText, SlidesInNumberOrderWithHeaders) {
  std::string deck = make_zip({{"ppt/slides/slide10.xml", slide(slide_para("ten"))},
                               {"ppt/slides/slide.xml", slide(slide_para("unnumbered"))},
                               {"ppt/slides/slide2.xml", slide(slide_para("two") + slide_para("lines"))},
                               {"ppt/slides/_rels/slide2.xml.rels", "<r/>"}});
  auto text = extract_pptx_text(deck);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Slide 1\ntwo\nlines\n\nSlide 2\nten\n\nSlide 3\nunnumbered");

  // A slide without text still gives its header and is no error, unlike a deck without slides
  // below.
  auto empty = extract_pptx_text(make_zip({{"ppt/slides/slide1.xml", slide("")}}));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "Slide 1");

  auto none = extract_pptx_text(make_zip({{"ppt/presentation.xml", "<p/>"}}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "The PowerPoint document contains no slides");
}

TEST(ExcelText, CellsRowsSheetsAndSharedStrings) {
  // Indexes into this table start at 0, and an entry joins all its text, the rPh part included, so
  // the third entry reads "cph".
  std::string shared = "<si><t>a</t></si><si><t>b</t></si><si><r><t>c</t></r><rPh><t>ph</t></rPh></si><si><t>d</t></si>";
  // The index "+2" is accepted with its sign. The last row has a formula but no stored value, so
  // it gives no line at all.
  auto text = extract_xlsx_text(xlsx_with(
      {"<row><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row><row><c t=\"s\"><v>+2</v></c><c><v>42</v></c>"
       "<c t=\"inlineStr\"><is><t>in&amp;line</t></is></c></row><row><c><f>1+1</f></c></row>"},
      shared));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Sheet 1\na\tb\ncph\t42\tin&line");

  auto numbers = extract_xlsx_text(xlsx_with({"<row><c><v>1</v></c><c><v>2.5</v></c></row>", ""}, std::nullopt));
  ASSERT_TRUE(numbers) << numbers.error();  // the second sheet has no rows, but the first has cells
  EXPECT_EQ(*numbers, "Sheet 1\n1\t2.5\n\nSheet 2");
}

TEST(ExcelText, Failures) {
  std::string bad_ref = "The Excel workbook contains an invalid shared string reference";
  struct Failure {
    const char* name;
    std::string workbook;
    std::string error;
  };
  // An index must be a complete number within the table: a trailing blank, an empty value or a
  // minus sign fails like one out of range. The empty si adds no entry, so index 1 misses a table
  // of one. A workbook whose sole cell reads "Sheet 9" looks like a bare header line and counts as
  // having no cells.
  std::vector<Failure> cases{
      {"shared cell without table", xlsx_with({"<row><c t=\"s\"><v>0</v></c></row>"}, std::nullopt), bad_ref},
      {"negative index", xlsx_with({"<row><c t=\"s\"><v>-3</v></c></row>"}, "<si><t>x</t></si>"), bad_ref},
      {"index with a blank", xlsx_with({"<row><c t=\"s\"><v>0 </v></c></row>"}, "<si><t>x</t></si>"), bad_ref},
      {"empty index", xlsx_with({"<row><c t=\"s\"><v></v></c></row>"}, "<si><t>x</t></si>"), bad_ref},
      {"out of range", xlsx_with({"<row><c t=\"s\"><v>1</v></c></row>"}, "<si><t>x</t></si>"), bad_ref},
      {"empty si adds no entry", xlsx_with({"<row><c t=\"s\"><v>1</v></c></row>"}, "<si/><si><t>x</t></si>"), bad_ref},
      {"no cells", xlsx_with({"<row/>", "<row><c><v></v></c></row>"}, std::nullopt),
       "The Excel workbook contains no readable cells"},
      {"only Sheet lines", xlsx_with({"<row><c t=\"inlineStr\"><is><t>Sheet 9</t></is></c></row>"}, std::nullopt),
       "The Excel workbook contains no readable cells"},
      {"no sheets", make_zip({{"xl/workbook.xml", "<w/>"}}), "The Excel workbook contains no sheets"},
  };
  for (const auto& c : cases) {
    auto text = extract_xlsx_text(c.workbook);
    ASSERT_FALSE(text) << c.name << " gave " << *text;
    EXPECT_EQ(text.error(), c.error) << c.name;
  }
  // The counterpart that succeeds: numeric cells need no shared string table.
  auto plain = extract_xlsx_text(xlsx_with({"<row><c><v>1</v></c><c><v>2.5</v></c></row>"}, std::nullopt));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(*plain, "Sheet 1\n1\t2.5");
}

TEST(OfficeLimits, DeclaredAndActualSizesAndBudget) {
  const std::string too_much(office::too_much_text);
  // Declared above the part cap: refused before anything is inflated.
  std::string small = docx_with_body(para(run("hello")));
  // The declared size is 16 MiB plus one byte, while the real part is tiny, so the refusal can
  // only come from the declaration.
  auto declared = extract_docx_text(test::with_declared_size(small, "word/document.xml", 16'777'217));
  ASSERT_FALSE(declared);
  EXPECT_EQ(declared.error(), too_much);

  // A bomb: 200 MB of zeros would inflate, while the entry claims 100 bytes.
  std::string bomb_xml = "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>" + std::string(20'000'000, 'a') +
                         "</w:t></w:r></w:p></w:body></w:document>";
  // The declared 100 bytes pass the first check, so the limit must also hold while the data is
  // being inflated. The part really holds a little over 20,000,000 bytes.
  std::string bomb = test::with_declared_size(make_zip({{"word/document.xml", bomb_xml}}), "word/document.xml", 100);
  auto inflated = extract_docx_text(bomb);
  ASSERT_FALSE(inflated);
  EXPECT_EQ(inflated.error(), too_much);

  // Three slides of 12 MiB each: the third finds only 8 MiB of the budget left.
  std::string filler(12 * 1024 * 1024 - 200, ' ');
  // The filler stands outside the text elements, so it uses up the inflation budget without adding
  // to the extracted text. The 200 bytes taken off leave room for the tags, which keeps a slide
  // just under 12 MiB and below the cap for a single part.
  std::string big_slide = slide("<a:p><a:r><a:t>x</a:t></a:r></a:p>" + filler);
  auto deck = extract_pptx_text(make_zip({{"ppt/slides/slide1.xml", big_slide},
                                          {"ppt/slides/slide2.xml", big_slide},
                                          {"ppt/slides/slide3.xml", big_slide}}));
  ASSERT_FALSE(deck);
  EXPECT_EQ(deck.error(), too_much);
  // Two of the same slides need about 24 MiB and pass, which shows that the sum was refused above
  // and not the single slide.
  auto two = extract_pptx_text(make_zip({{"ppt/slides/slide1.xml", big_slide}, {"ppt/slides/slide2.xml", big_slide}}));
  EXPECT_TRUE(two) << two.error();
}

TEST(OfficeLimits, TextCapAndSeparatorRoom) {
  const std::string too_much(office::too_much_text);
  const std::size_t cap = office::text_cap;
  // One paragraph with n letters, so the length of the extracted text is known exactly.
  auto runs = [](std::size_t n) {
    return "<a:p><a:r><a:t>" + std::string(n, 'x') + "</a:t></a:r></a:p>";
  };
  // Exactly 4 MiB passes the run rules, one more byte does not.
  auto exact = office::extract_ooxml_text_runs("<r><a:t>" + std::string(cap, 'x') + "</a:t></r>",
                                              office::slide_run_names());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), cap);
  auto over = office::extract_ooxml_text_runs("<r><a:t>" + std::string(cap + 1, 'x') + "</a:t></r>",
                                             office::slide_run_names());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_much);
  // With its header, a slide that brings the whole text within 2 bytes of the cap fails on its separator.
  std::string header = "Slide 1\n";
  // The header takes 8 bytes, so this text has cap - 1 bytes, and the two newlines that separate
  // slides would bring it to cap + 1. The room is required even though no slide follows.
  auto near = extract_pptx_text(make_zip({{"ppt/slides/slide1.xml", slide(runs(cap - header.size() - 1))}}));
  ASSERT_FALSE(near);
  EXPECT_EQ(near.error(), too_much);
  // One letter less gives cap - 2 bytes, and with the separator exactly the cap, which is allowed.
  auto fits = extract_pptx_text(make_zip({{"ppt/slides/slide1.xml", slide(runs(cap - header.size() - 2))}}));
  ASSERT_TRUE(fits) << fits.error();
}

TEST(OfficeArchive, PathTraversalNamesAreOnlyNames) {
  // Member names are compared, never used as paths: a hostile name is just not one of the parts.
  std::string document = docx_with_body(para(run("safe")));
  // The first name ends like the wanted part but is not equal to it, so the part is reported as
  // missing.
  std::string hostile = make_zip({{"../../word/document.xml", "<w:document><w:body><w:p><w:r><w:t>evil</w:t></w:r></w:p></w:body></w:document>"},
                                  {"/etc/passwd", "x"}});
  auto text = extract_docx_text(hostile);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Office document is missing word/document.xml");
  // Resolving the dots would lead to a valid slide name. The name is compared as written, so it
  // does not count as a slide.
  auto slides = extract_pptx_text(make_zip({{"ppt/slides/../slides/slide1.xml", slide(slide_para("x"))}}));
  ASSERT_FALSE(slides);
  EXPECT_EQ(slides.error(), "The PowerPoint document contains no slides");
}

TEST(OfficeXml, EntityDeclarationsAreNeverExpanded) {
  // Expanded, a would give 10 letters, b 80 and c 640. The reader passes over the declarations, so
  // the reference to c is unknown and fails like an undeclared one.
  std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><w:document><w:body><w:p><w:r><w:t>&c;</w:t></w:r></w:p></w:body></w:document>";
  auto text = extract_docx_text(make_zip({{"word/document.xml", bomb}}));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Unknown XML entity: c");
}

TEST(OfficeXml, ReaderEventsAndErrors) {
  // Covers a prefixed name, both kinds of quotes, an empty element, text and a reference in one
  // short input.
  xml::Reader reader("<a:x b:c='1' d=\"&amp;\"><y/>t&lt;</a:x>");
  std::vector<std::string> seen;
  for (;;) {
    auto event = reader.next();
    ASSERT_TRUE(event) << event.error();
    if (event->kind == xml::EventKind::end_of_input) break;
    seen.push_back(std::to_string(static_cast<int>(event->kind)) + ":" + std::string(event->value));
    if (event->kind == xml::EventKind::start) {
      // Checked before the attributes are accessed by index.
      ASSERT_EQ(event->attributes.size(), 2u);
      EXPECT_EQ(xml::attribute_local_name(event->attributes[0].name), "c");
      // Attribute values are handed out undecoded, unlike references in text, which arrive as
      // separate events.
      EXPECT_EQ(event->attributes[1].raw_value, "&amp;");
    }
  }
  // The numbers are the values of EventKind, so reordering that enum breaks this list. An empty
  // element gives a single event of its own kind, not a start and an end, and element names keep
  // their prefix.
  EXPECT_EQ(seen, (std::vector<std::string>{"0:a:x", "2:y", "3:t", "4:lt", "1:a:x"}));
  // Unclosed, mismatched and stray tags, malformed attributes, an empty reference and an open
  // comment must all end in an error.
  for (std::string bad : {"<a>", "<a></b>", "</a>", "<a b></a>", "<a &x></a>", "<a>&;</a>", "<!-- x"}) {
    xml::Reader r(bad);
    bool failed = false;
    // The error may follow events that were read correctly, so the loop goes on until it appears.
    // Ten rounds are more than these inputs need, and the bound keeps a reader that never ends
    // from hanging the test.
    for (int i = 0; i < 10; ++i) {
      auto event = r.next();
      if (!event) {
        failed = true;
        break;
      }
      // Reaching the end without an error leaves failed false, and the check below then reports
      // the input.
      if (event->kind == xml::EventKind::end_of_input) break;
    }
    EXPECT_TRUE(failed) << bad;
  }
}

}  // namespace
}  // namespace tolvek::documents
