// The predefined-CMap font repair on documents built with qpdf, and its Shift-JIS fixture end to
// end through the extractor.
#include <gtest/gtest.h>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include "pdf_text/extract.hpp"
#include "pdf_text/font_repair.hpp"
#include "pdf_text/pdf_fixtures.hpp"

namespace tolvek::pdf_text {
namespace {

using H = QPDFObjectHandle;
using test::PdfBuilder;
using test::text_line;

// Decodes the stream's filters, so a test compares CMap text whatever way the stream is stored.
// The buffer has no terminating zero, hence the explicit size.
std::string stream_text(H stream) {
  auto buffer = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// "あいう" and "日本語" in Shift-JIS, with ASCII and a half-width katakana on the same font.
constexpr const char* kSjisContent =
    "BT /F1 12 Tf 72 720 Td <82A082A282A4> Tj ET\n"
    "BT /F1 12 Tf 72 700 Td [<93FA967B8CEA> -200 <20414243B1>] TJ ET\n";

// The second line has no space code between the Japanese and the Latin text: the TJ offset of -200
// opens a gap of 0.2 em, 2.4 units at size 12, and that alone gives the space in the expected
// text. Code B1 is a single byte between two-byte neighbours, so a wrong split of the string would
// show up here.
TEST(PdfFontRepair, ShiftJisFontReadsEndToEnd) {
  PdfBuilder b;
  b.add_page(kSjisContent, PdfBuilder::resources({{"F1", b.type0_font("90ms-RKSJ-H")}}));
  const std::string pdf = b.bytes();
  const auto run = run_pdf_extraction_from_memory(pdf, 4194304, false);
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ABC\xEF\xBD\xB1\n\n");
  EXPECT_TRUE(run.failures.empty());
}

// Writes the document again with its objects packed into object streams, so that a font dictionary
// is no longer plain text in the file. processMemoryFile does not copy the bytes, so they must
// outlive the QPDF object. The buffer can be fetched only after write().
std::string with_object_streams(const std::string& bytes) {
  QPDF pdf;
  pdf.processMemoryFile("fixture.pdf", bytes.data(), bytes.size());
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setObjectStreamMode(qpdf_o_generate);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Replaces the first occurrence only and returns the text unchanged when there is none. A
// replacement of another length moves the bytes after it, and with them the offsets of later
// objects.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The search for fonts to repair looks only at objects whose stored text names /Type0: a font is
// still found wherever and however it is stored.
TEST(PdfFontRepair, FontIsFoundHoweverItIsStored) {
  // With subtype_by_reference the font dictionary holds only a reference, and the name /Type0 is
  // stored in an object of its own. A search of the font's own stored text would not see it there.
  const auto document = [](bool subtype_by_reference) {
    PdfBuilder b;
    auto font = b.type0_font("90ms-RKSJ-H");
    if (subtype_by_reference) font.replaceKey("/Subtype", b.pdf().makeIndirectObject(H::newName("/Type0")));
    b.add_page(kSjisContent, PdfBuilder::resources({{"F1", font}}));
    return b.bytes();
  };
  // In a PDF name #30 stands for the character 0, so /Type#30 is the same name as /Type0 although
  // its bytes differ.
  const std::pair<const char*, std::string> cases[] = {
      {"in the file", document(false)},
      {"in an object stream", with_object_streams(document(false))},
      {"with an escaped name", replaced(document(false), "/Subtype /Type0", "/Subtype /Type#30")},
      {"with /Subtype a reference to the name", document(true)},
      {"with /Subtype a reference, in an object stream", with_object_streams(document(true))},
  };
  // The expected text is the same for every case, since storage must not change what is read. A
  // failed ASSERT ends the whole test, so later cases are then not tried.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const auto run = run_pdf_extraction_from_memory(bytes, 4194304, false);
    ASSERT_TRUE(run.text);
    EXPECT_EQ(*run.text, "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ABC\xEF\xBD\xB1\n\n");
    EXPECT_TRUE(run.failures.empty());
  }
}

// The first column is three separate shows, each one font size (12) below the last, and must still
// come out as one line. The second is a single string whose glyphs advance downwards through the
// font's vertical writing mode. The column at x 300 reads before the one at 280.
TEST(PdfFontRepair, VerticalShiftJisColumnsReadTopToBottom) {
  PdfBuilder b;
  // Two columns, right to left, drawn downwards: one glyph per show, one placed under the other.
  b.add_page("BT /F1 12 Tf 300 700 Td <82A0> Tj 0 -12 Td <82A2> Tj 0 -12 Td <82A4> Tj ET\n"
             "BT /F1 12 Tf 280 700 Td <93FA967B> Tj ET\n",
             PdfBuilder::resources({{"F1", b.type0_font("90ms-RKSJ-V")}}));
  const auto run = run_pdf_extraction_from_memory(b.bytes(), 4194304, false);
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\n\xE6\x97\xA5\xE6\x9C\xAC\n\n");
}

TEST(PdfFontRepair, RewritesTheFontWithEncodingToUnicodeAndHalfWidthDescendant) {
  PdfBuilder b;
  auto font = b.type0_font("90ms-RKSJ-H");
  // Fetched before the repair, because afterwards /DescendantFonts points to another object and
  // the old one could not be reached through the font.
  auto old_descendant = font.getKey("/DescendantFonts").getArrayItem(0);
  b.add_page(kSjisContent, PdfBuilder::resources({{"F1", font}}));
  // The repair changes the open document in place, so the handles taken above show its result
  // without writing and reading the file again.
  collect_pdf_to_unicode_cmaps(b.pdf());

  auto encoding = font.getKey("/Encoding");
  ASSERT_TRUE(encoding.isStream());
  EXPECT_NE(stream_text(encoding).find("62 begincodespacerange\n"), std::string::npos);
  auto tounicode = font.getKey("/ToUnicode");
  ASSERT_TRUE(tounicode.isStream());
  // Ascending byte order compares the first byte first: <B1> comes after <967B>, though as a
  // number it is smaller. <20> is in the map even though the content shows no such code.
  const std::string tu = stream_text(tounicode);
  // Codes once each, in ascending byte order, one-byte and two-byte codes mixed.
  EXPECT_NE(tu.find("11 beginbfchar\n<20> <0020>\n<41> <0041>\n<42> <0042>\n<43> <0043>\n<82A0> <3042>\n<82A2> <3044>\n"
                    "<82A4> <3046>\n<8CEA> <8A9E>\n<93FA> <65E5>\n<967B> <672C>\n<B1> <FF71>\nendbfchar\n"),
            std::string::npos)
      << tu;
  // The widths go into a new descendant object and the old one stays without /W, so another font
  // that refers to the old descendant keeps its layout.
  auto descendant = font.getKey("/DescendantFonts").getArrayItem(0);
  ASSERT_TRUE(descendant.isIndirect());
  EXPECT_NE(descendant.getObjGen(), old_descendant.getObjGen());
  EXPECT_FALSE(old_descendant.hasKey("/W"));
  auto w = descendant.getKey("/W");
  // /W holds pairs of a first CID and an array of widths. 129 widths from CID 0 cover 0 to 128,
  // and 64 from CID 160 cover 160 to 223. A width of 500 is half an em.
  ASSERT_EQ(w.getArrayNItems(), 4);
  EXPECT_EQ(w.getArrayItem(0).getIntValue(), 0);
  EXPECT_EQ(w.getArrayItem(1).getArrayNItems(), 129);
  EXPECT_EQ(w.getArrayItem(2).getIntValue(), 160);
  EXPECT_EQ(w.getArrayItem(3).getArrayNItems(), 64);
  EXPECT_EQ(w.getArrayItem(3).getArrayItem(0).getIntValue(), 500);
}

// The font's own map reads code 41 as Z instead of A, so the text "Z" proves that this map is
// still in use after /Encoding has become a stream. The object id is taken before the repair to
// show that the map was not replaced by a new one.
TEST(PdfFontRepair, FontsLeftAloneOrKeepingTheirOwnToUnicode) {
  PdfBuilder b;
  auto identity = b.type0_font("Identity-H");
  auto own = b.type0_font("90ms-RKSJ-H", "1 beginbfchar <41> <005A> endbfchar");
  const auto own_tu = own.getKey("/ToUnicode").getObjGen();
  b.add_page(text_line("(A)"), PdfBuilder::resources({{"F1", own}, {"F2", identity}}));
  collect_pdf_to_unicode_cmaps(b.pdf());
  EXPECT_TRUE(identity.getKey("/Encoding").isNameAndEquals("/Identity-H"));
  EXPECT_FALSE(identity.hasKey("/ToUnicode"));
  EXPECT_TRUE(own.getKey("/Encoding").isStream());
  EXPECT_EQ(own.getKey("/ToUnicode").getObjGen(), own_tu);
  EXPECT_EQ(run_pdf_extraction_from_memory(b.bytes(), 4194304, false).text, "Z\n\n");
}

// Equal object ids mean one shared stream, not two equal copies, so a change made through one font
// would reach the other. The text check then shows that both fonts still read correctly through
// it.
TEST(PdfFontRepair, FontsOfOneCMapNameShareTheirStreams) {
  PdfBuilder b;
  auto f1 = b.type0_font("GBK-EUC-H");
  auto f2 = b.type0_font("GBK-EUC-H");
  b.add_page("BT /F1 12 Tf 72 720 Td <D6D0CEC4> Tj /F2 12 Tf 0 -20 Td <D6D0> Tj ET\n",
             PdfBuilder::resources({{"F1", f1}, {"F2", f2}}));
  collect_pdf_to_unicode_cmaps(b.pdf());
  EXPECT_EQ(f1.getKey("/Encoding").getObjGen(), f2.getKey("/Encoding").getObjGen());
  EXPECT_EQ(f1.getKey("/ToUnicode").getObjGen(), f2.getKey("/ToUnicode").getObjGen());
  EXPECT_EQ(run_pdf_extraction_from_memory(b.bytes(), 4194304, false).text,
            "\xE4\xB8\xAD\xE6\x96\x87\n\xE4\xB8\xAD\n\n");
}

TEST(PdfFontRepair, InlineFontsAreHoistedAndInheritedResourcesAndFormsAreWalked) {
  PdfBuilder b;
  // The false makes the font a direct dictionary, stored inside the resources and without an
  // object id of its own.
  auto inline_font = b.type0_font("90ms-RKSJ-H", {}, false);
  auto form_font = b.type0_font("UniJIS-UCS2-H");
  auto form = b.pdf().makeIndirectObject(b.form("BT /G1 10 Tf 72 500 Td <30AB30CA> Tj ET\n",
                                                 PdfBuilder::resources({{"G1", form_font}})));
  // Three levels of page tree between the page and the resources.
  auto& pdf = b.pdf();
  auto root_pages = pdf.getRoot().getKey("/Pages");
  H parent = root_pages;
  // Each round hangs one /Pages node under the previous one. The page below has no /Resources, so
  // its font is found only by climbing four /Parent links to the root node. The zero counts are
  // placeholders until the page exists.
  for (int level = 0; level < 3; ++level) {
    auto kid = H::newDictionary();
    kid.replaceKey("/Type", H::newName("/Pages"));
    kid.replaceKey("/Parent", parent);
    kid.replaceKey("/Kids", H::newArray());
    kid.replaceKey("/Count", H::newInteger(0));
    kid = pdf.makeIndirectObject(kid);
    parent.replaceKey("/Kids", H::newArray({kid}));
    parent = kid;
  }
  root_pages.replaceKey("/Resources", PdfBuilder::resources({{"F1", inline_font}}, {{"X1", form}}));
  auto page = H::newDictionary();
  page.replaceKey("/Type", H::newName("/Page"));
  page.replaceKey("/Parent", parent);
  page.replaceKey("/MediaBox", H::newArray(H::Rectangle(0, 0, 612, 792)));
  page.replaceKey("/Contents", pdf.newStream(std::string("BT /F1 12 Tf 72 720 Td <82A0> Tj ET /X1 Do\n")));
  page = pdf.makeIndirectObject(page);
  parent.replaceKey("/Kids", H::newArray({page}));
  // Climbs from the lowest node to the root, which has no /Parent: getKey then gives null and the
  // loop ends. Each node on the way has exactly one page below it.
  for (H p = parent; p.isDictionary(); p = p.getKey("/Parent")) p.replaceKey("/Count", H::newInteger(1));

  collect_pdf_to_unicode_cmaps(pdf);
  // Read back from the resources, because the entry there is now a reference to an indirect
  // object.
  auto hoisted = root_pages.getKey("/Resources").getKey("/Font").getKey("/F1");
  ASSERT_TRUE(hoisted.isIndirect());
  EXPECT_TRUE(hoisted.getKey("/Encoding").isStream());
  // Codes of this CMap are already UCS-2 values, so 30AB maps to itself. The form's font appears
  // only in the form's own resources, so this also shows that forms are walked.
  EXPECT_NE(stream_text(form_font.getKey("/ToUnicode")).find("<30AB> <30AB>"), std::string::npos);
  const auto run = run_pdf_extraction_from_memory(b.bytes(), 4194304, false);
  ASSERT_TRUE(run.text);
  EXPECT_EQ(*run.text, "\xE3\x81\x82\n\xE3\x82\xAB\xE3\x83\x8A\n\n");
}

TEST(PdfFontRepair, PageCapAndDamagedPagesInTheHelpers) {
  PdfBuilder b;
  auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
  b.add_page(text_line("(a)"), res);
  b.add_damaged_page(res);
  b.add_page(text_line("(c)"), res);
  // The damaged page keeps its place among the ids but has no entry in the decoded contents. The
  // two lists therefore do not share indexes: contents[1] belongs to the third page.
  const auto ids = first_pdf_page_ids(b.pdf());
  ASSERT_EQ(ids.size(), 3u);
  auto contents = decoded_page_contents(b.pdf(), ids);
  ASSERT_EQ(contents.size(), 2u);
  ASSERT_EQ(contents[1].size(), 5u);
  EXPECT_EQ(contents[1][3].op, "Tj");
  ASSERT_EQ(contents[1][3].operands.size(), 1u);
  EXPECT_EQ(contents[1][3].operands[0].getStringValue(), "c");

  PdfBuilder many;
  // 600 pages against a cap of 512.
  for (int i = 0; i < 600; ++i) many.add_page("", QPDFObjectHandle::newNull());
  EXPECT_EQ(first_pdf_page_ids(many.pdf()).size(), 512u);
}

TEST(PdfFontRepair, PredefinedFontEntriesSkipReferencesAndOtherFonts) {
  PdfBuilder b;
  auto dict = H::newDictionary();
  dict.replaceKey("/A", b.type0_font("90ms-RKSJ-H"));  // a reference: not followed
  dict.replaceKey("/B", b.type0_font("90ms-RKSJ-H", {}, false));
  dict.replaceKey("/C", b.type0_font("Identity-H", {}, false));
  // The encoding name alone would match. Only the /Subtype, which is not /Type0, keeps this font
  // out of the result.
  auto type1 = H::newDictionary();
  type1.replaceKey("/Subtype", H::newName("/Type1"));
  type1.replaceKey("/Encoding", H::newName("/90ms-RKSJ-H"));
  dict.replaceKey("/D", type1);
  auto with_stream = b.type0_font("Identity-H", {}, false);
  with_stream.replaceKey("/Encoding", b.pdf().newStream(std::string("")));
  dict.replaceKey("/E", with_stream);
  const auto found = predefined_cmap_fonts(dict);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, "/B");
}

// The font is used on page 600 only, past the cap of 512, so its codes are not gathered from the
// content. Its /Encoding still becomes a stream, while its /ToUnicode is a bare frame without a
// bfchar block.
TEST(PdfFontRepair, FontUsedOnlyAfterThePageCapIsRewrittenWithoutItsCodes) {
  PdfBuilder b;
  auto helv = PdfBuilder::resources({{"F1", b.helvetica()}});
  for (int i = 0; i < 599; ++i) b.add_page("", helv);
  auto late = b.type0_font("90ms-RKSJ-H");
  b.add_page(text_line("<82A0>"), PdfBuilder::resources({{"F1", late}}));
  collect_pdf_to_unicode_cmaps(b.pdf());
  ASSERT_TRUE(late.getKey("/Encoding").isStream());
  EXPECT_EQ(stream_text(late.getKey("/ToUnicode")), "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\nendcmap end end\n");
}

}  // namespace
}  // namespace tolvek::pdf_text
