// CMap reading (code space, bfchar, bfrange, cidrange, usecmap) and the predefined-CMap pieces of
// the font repair.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "pdf_text/cmap.hpp"
#include "pdf_text/font_encodings.hpp"
#include "pdf_text/predefined_cmap.hpp"

namespace tolvek::pdf_text {
namespace {

// Hands the text back unchanged and the count through n, so a caller can keep a generated text and
// count in it with one statement. The search resumes one byte after each hit, so overlapping hits
// count too: "aa" occurs twice in "aaa".
std::string count_occurrences_text(const std::string& text, const std::string& word, std::size_t& n) {
  n = 0;
  for (std::size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return text;
}

// One CMap mixes one-byte and two-byte codes and uses every mapping form once, so a lookup must
// pick the right section as well as the right entry. Code 41, for example, reads as "B" through
// bfchar but has CID 7 through cidchar.
TEST(PdfCMap, ReadsCodeSpaceCharsRangesAndCids) {
  const std::string text = R"(%!PS comment
/CIDInit /ProcSet findresource begin 12 dict begin begincmap
/CMapName /Test def /WMode 1 def
2 begincodespacerange
<00> <7F> <8140> <FEFE>
endcodespacerange
2 beginbfchar
<41> <0042>
<8140> <D83DDE00>
endbfchar
2 beginbfrange
<61> <63> <0061>
<8141> <8143> [<3042> <3044> <00660069>]
endbfrange
1 begincidrange
<8140> <81FF> 100
endcidrange
1 begincidchar
<41> 7
endcidchar
endcmap end end
)";
  ParsedCMap cmap;
  parse_cmap(text, cmap);
  ASSERT_EQ(cmap.codespace.size(), 2u);
  EXPECT_TRUE(cmap.vertical);
  // The literal is cut before "b" because a hex escape takes every hex digit that follows, and "b"
  // is one. Byte 81 lies outside 00 to 7F, so it joins 40 as a two-byte code.
  EXPECT_EQ(split_cmap_codes(cmap.codespace, "A\x81\x40" "b"), (std::vector<std::string>{"A", "\x81\x40", "b"}));
  EXPECT_EQ(cmap.unicode("A"), "B");
  // The destination D83DDE00 is a surrogate pair and must come out as the single character U+1F600
  // in UTF-8, not as two halves.
  EXPECT_EQ(cmap.unicode("\x81\x40"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cmap.unicode("b"), "b");
  EXPECT_EQ(cmap.unicode("c"), "c");
  EXPECT_EQ(cmap.unicode("d"), std::nullopt);
  // An array gives each code of the range its own destination: 8142 is the second code and takes
  // the second item, 3044. The third item holds two UTF-16 units, so one code can read as two
  // letters.
  EXPECT_EQ(cmap.unicode("\x81\x42"), "\xE3\x81\x84");
  EXPECT_EQ(cmap.unicode("\x81\x43"), "fi");
  // A CID range counts up from its first code: 8142 is two past 8140, and 100 + 2 is 102.
  EXPECT_EQ(cmap.cid("\x81\x42"), 102u);
  EXPECT_EQ(cmap.cid("A"), 7u);
  EXPECT_EQ(cmap.cid("\x00\x41"), std::nullopt);  // lengths differ: another code
}

// The callback receives the name before usecmap and the very map being filled, so the parent's
// entries land beside those of the child. Code 0002 and the code space come only from the parent,
// code 0001 only from the child.
TEST(PdfCMap, UseCMapMergesTheNamedCMapFirst) {
  ParsedCMap cmap;
  int calls = 0;
  parse_cmap("/Base usecmap 1 beginbfchar <0001> <0041> endbfchar", cmap, [&](std::string_view name, ParsedCMap& into) {
    ++calls;
    EXPECT_EQ(name, "Base");
    parse_cmap("1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfchar <0002> <0042> endbfchar", into);
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(cmap.codespace.size(), 1u);
  // These codes contain a zero byte, so the length is passed explicitly; a plain literal would end
  // at that byte.
  EXPECT_EQ(cmap.unicode(std::string("\x00\x01", 2)), "A");
  EXPECT_EQ(cmap.unicode(std::string("\x00\x02", 2)), "B");
}

// Parsing damaged text must neither fail nor invent entries. No case holds a complete code space
// range, which is why the loop can expect an empty code space for all of them.
TEST(PdfCMap, DamagedTextYieldsWhatCouldBeRead) {
  struct Case {
    const char* text;
    std::string code;                    // a code to look up afterwards
    std::optional<std::string> unicode;  // what it reads as
    std::optional<std::uint32_t> cid;
    // Tells a map without any Unicode entry from one that merely lacks the code looked up. In the
    // cut-off array, code 01 has no reading, yet the map does have Unicode entries because code 00
    // arrived.
    bool has_unicode;
  };
  const Case cases[] = {
      // Nothing readable: no code space, no mapping.
      {"begincodespacerange <00", std::string("\x00", 1), std::nullopt, std::nullopt, false},
      {"beginbfchar ((((", std::string("\x00", 1), std::nullopt, std::nullopt, false},
      {"<<<<>>>>", std::string("\x00", 1), std::nullopt, std::nullopt, false},
      // A range cut off inside its array keeps the destinations that arrived, and only those.
      {"beginbfrange <00> <01> [<0041>", std::string("\x00", 1), "A", std::nullopt, true},
      {"beginbfrange <00> <01> [<0041>", "\x01", std::nullopt, std::nullopt, true},
      // A negative CID is no CID: the range is dropped.
      {"1 begincidrange <00> <FF> -5 endcidrange", "\x01", std::nullopt, std::nullopt, false},
      // The whole two-byte space mapped from U+FFFF: its first code still reads.
      {"beginbfrange <0000> <FFFF> <FFFF> endbfrange", std::string("\x00\x00", 2), "\xEF\xBF\xBF", std::nullopt, true},
      // What was complete before the damage stays.
      {"1 beginbfchar <01> <0041> endbfchar 1 begincodespacerange <00", "\x01", "A", std::nullopt, true},
      {"1 begincidchar <41> 7 endcidchar 1 beginbfrange <00", "A", std::nullopt, 7u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedCMap cmap;
    parse_cmap(c.text, cmap);
    EXPECT_TRUE(cmap.codespace.empty());
    EXPECT_EQ(cmap.has_unicode(), c.has_unicode);
    EXPECT_EQ(cmap.unicode(c.code), c.unicode);
    EXPECT_EQ(cmap.cid(c.code), c.cid);
  }
}

// A range's destination counts up by code point: across U+FFFF into the supplementary planes,
// across the boundary of a low surrogate into the next pair, and with the characters before the last
// one kept as they are. Past U+10FFFF, or on a surrogate code point, there is no character.
TEST(PdfCMap, RangeDestinationsCountUpByCodePoint) {
  struct Case {
    const char* range;  // one bfrange line
    std::string code;
    std::optional<std::string> unicode;
  };
  // The code's distance from the start of the range is added to the last character of the
  // destination. In the first rows, code 02 gives FFFE + 2, which is U+10000; in the last row FFFF
  // + FFFF gives U+1FFFE.
  const Case cases[] = {
      {"<00> <03> <FFFE>", std::string("\x01", 1), "\xEF\xBF\xBF"},          // U+FFFF
      {"<00> <03> <FFFE>", "\x02", "\xF0\x90\x80\x80"},                     // U+10000, not U+0000
      {"<00> <03> <FFFE>", "\x03", "\xF0\x90\x80\x81"},                     // U+10001
      {"<00> <02> <00FF>", "\x01", "\xC4\x80"},                              // U+0100: the carry is kept
      {"<00> <02> <D83DDFFF>", std::string("\x00", 1), "\xF0\x9F\x9F\xBF"}, // U+1F7FF
      {"<00> <02> <D83DDFFF>", "\x01", "\xF0\x9F\xA0\x80"},                 // U+1F800 (D83E DC00)
      {"<00> <02> <D83DDFFF>", "\x02", "\xF0\x9F\xA0\x81"},
      {"<00> <02> <0066D83DDFFF>", "\x01", "f\xF0\x9F\xA0\x80"},            // the first character stays
      {"<00> <02> <0041FFFF>", "\x01", "A\xF0\x90\x80\x80"},
      {"<00> <02> <DBFFDFFE>", "\x01", "\xF4\x8F\xBF\xBF"},                 // U+10FFFF, the last one
      {"<00> <02> <DBFFDFFE>", "\x02", "\xEF\xBF\xBD"},                      // past it: U+FFFD
      {"<00> <02> <D7FF>", "\x01", "\xEF\xBF\xBD"},                          // U+D800 is no character
      {"<0000> <FFFF> <FFFF>", std::string("\xFF\xFF", 2), "\xF0\x9F\xBF\xBE"},  // U+FFFF + 65535
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    ParsedCMap cmap;
    // Each row gets a fresh map, so ranges that reuse the same codes cannot cover for one another.
    parse_cmap(fmt::format("1 beginbfrange {} endbfrange", c.range), cmap);
    EXPECT_EQ(cmap.unicode(c.code), c.unicode);
  }
}

TEST(PdfSplitCodes, ShortestMatchingLengthWinsAndUnmatchedBytesStandAlone) {
  const auto sjis = predefined_cmap_descriptor("90ms-RKSJ-H");
  ASSERT_TRUE(sjis);
  // Byte 41 is a complete one-byte code, while 82 only matches together with the A0 after it.
  EXPECT_EQ(split_cmap_codes(sjis->ranges, "\x41\x82\xA0"), (std::vector<std::string>{"\x41", "\x82\xA0"}));
  // B1 is a one-byte code here. The final 82 would need a second byte, so it is returned alone
  // rather than dropped, and no input byte is lost.
  EXPECT_EQ(split_cmap_codes(sjis->ranges, "\xB1\x82"), (std::vector<std::string>{"\xB1", "\x82"}));
  // Without any ranges, each byte becomes a code of its own.
  EXPECT_EQ(split_cmap_codes({}, "ab"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_cmap_codes(sjis->ranges, "").empty());
}

// A name must match in full, with its case and its -H or -V ending: "B5", "b5-H" and "90ms-RKSJ-X"
// are refused. The Identity CMaps have no descriptor either, so callers must expect an empty
// result for them.
TEST(PdfPredefinedCMap, RecognisesTheKnownNamesOnly) {
  struct Case {
    const char* name;
    bool known;
    std::size_t ranges;
    const char* encoding;
  };
  const Case cases[] = {
      {"90ms-RKSJ-H", true, 4, "Shift_JIS"}, {"90ms-RKSJ-V", true, 4, "Shift_JIS"},
      {"B5-H", true, 2, "Big5"},             {"GBK-EUC-H", true, 2, "GBK"},
      {"GBK2K-V", true, 3, "gb18030"},       {"KSCms-UHC-HW-H", true, 2, "EUC-KR"},
      {"UniJIS-UCS2-H", true, 1, "UTF-16BE"}, {"UniJIS-UCS2-HW-V", true, 1, "UTF-16BE"},
      {"UniGB-UTF16-H", true, 3, "UTF-16BE"}, {"UniJIS-X-H", false, 0, ""},
      {"B5", false, 0, ""},                  {"b5-H", false, 0, ""},
      {"Identity-H", false, 0, ""},          {"Identity-V", false, 0, ""},
      {"90ms-RKSJ-X", false, 0, ""},
  };
  for (const auto& c : cases) {
    const auto d = predefined_cmap_descriptor(c.name);
    // This must be an ASSERT because the descriptor is dereferenced below. For unknown names the
    // loop moves on, and the range count and encoding in their rows are not compared.
    ASSERT_EQ(d.has_value(), c.known) << c.name;
    if (!d) continue;
    EXPECT_EQ(d->ranges.size(), c.ranges) << c.name;
    EXPECT_EQ(d->encoding, c.encoding) << c.name;
  }
}

// A line pairs the code's own bytes with its character in UTF-16BE, both in upper-case hex. A code
// that does not decode to a character has no line.
TEST(PdfPredefinedCMap, BfcharLinesFromTheLegacyEncoding) {
  const auto sjis = *predefined_cmap_descriptor("90ms-RKSJ-H");
  EXPECT_EQ(cmap_bfchar_line(sjis, "\x41"), "<41> <0041>");
  EXPECT_EQ(cmap_bfchar_line(sjis, "\x82\xA0"), "<82A0> <3042>");
  EXPECT_EQ(cmap_bfchar_line(sjis, "\xB1"), "<B1> <FF71>");
  EXPECT_EQ(cmap_bfchar_line(sjis, "\x82"), std::nullopt);  // a lone lead byte
  // Repeats are kept and a lone lead byte counts as a code: the strings give 2, 2 and 1 codes,
  // five in all.
  const auto codes = string_character_codes(sjis, {"\x82\xA0\x82\xA0", "\x82\xA0\x82", "\x82\xA0"});
  EXPECT_EQ(codes.size(), 5u);
  // The code 82 cannot be decoded and is left out without stopping the others, so three codes give
  // two lines.
  EXPECT_EQ(bfchar_lines(sjis, {"\x82", "\x41", "\x82\xA2"}), (std::vector<std::string>{"<41> <0041>", "<82A2> <3044>"}));

  const auto big5 = *predefined_cmap_descriptor("B5pc-H");
  EXPECT_EQ(cmap_bfchar_line(big5, "\xA4\xA4"), "<A4A4> <4E2D>");
  const auto gbk = *predefined_cmap_descriptor("GBK-EUC-H");
  EXPECT_EQ(cmap_bfchar_line(gbk, "\xD6\xD0"), "<D6D0> <4E2D>");
  const auto ksc = *predefined_cmap_descriptor("KSCms-UHC-H");
  EXPECT_EQ(cmap_bfchar_line(ksc, "\xC7\xD1"), "<C7D1> <D55C>");
  const auto utf16 = *predefined_cmap_descriptor("UniGB-UTF16-H");
  // A surrogate pair is one four-byte code. Since the code is already UTF-16BE, both sides of the
  // line are equal, and half a pair has no character.
  EXPECT_EQ(cmap_bfchar_line(utf16, std::string("\xD8\x3D\xDE\x00", 4)), "<D83DDE00> <D83DDE00>");
  EXPECT_EQ(cmap_bfchar_line(utf16, "\xD8\x3D"), std::nullopt);
}

TEST(PdfPredefinedCMap, ByteHelpers) {
  EXPECT_EQ(utf16be_bytes("A"), std::string("\x00\x41", 2));
  const std::string astral = utf16be_bytes("\xF0\x9F\x98\x80");
  ASSERT_EQ(astral.size(), 4u);
  // U+1F600 becomes D83D DE00; a high surrogate starts with a byte from D8 to DB.
  EXPECT_GE(static_cast<unsigned char>(astral[0]), 0xD8);
  EXPECT_LE(static_cast<unsigned char>(astral[0]), 0xDB);
  EXPECT_EQ(utf16be_bytes(""), "");
  EXPECT_EQ(hex_upper_bytes("\x0A\xFF"), "0AFF");
  EXPECT_EQ(hex_upper_bytes(""), "");
  const auto sjis = *predefined_cmap_descriptor("83pv-RKSJ-H");
  // The bounds are decimal and inclusive: 00 to 80 and A0 to DF in hex.
  EXPECT_EQ(one_byte_code_ranges(sjis.ranges), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 128}, {160, 223}}));
  // Here the ranges are two-byte codes, equal to the code points: 65377 to 65439 is U+FF61 to
  // U+FF9F, the half-width katakana.
  EXPECT_EQ(half_width_ranges(*predefined_cmap_descriptor("UniJIS-UCS2-H")),
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 127}, {65377, 65439}}));
  // The result is sorted and free of repeats: "A" occurs three times and comes first, although
  // 82A0 is met earlier.
  EXPECT_EQ(distinct_cmap_codes({"\x82\xA0" "A", "A\x41"}, sjis.ranges), (std::vector<std::string>{"A", "\x82\xA0"}));
}

// The count of 62 is two one-byte ranges plus one range for each first byte: 31 from 81 to 9F and
// 29 from E0 to FC.
TEST(PdfPredefinedCMap, EncodingCMapSplitsTwoByteRangesPerFirstByte) {
  const std::string text = encoding_cmap_text(*predefined_cmap_descriptor("90ms-RKSJ-H"));
  EXPECT_NE(text.find("62 begincodespacerange\n<00> <80>\n<A0> <DF>\n<8140> <81FC>\n<8240> <82FC>\n"), std::string::npos);
  EXPECT_NE(text.find("<9F40> <9FFC>\n<E040> <E0FC>\n"), std::string::npos);
  EXPECT_NE(text.find("<FC40> <FCFC>\nendcodespacerange\n2 begincidrange\n<00> <FF> 0\n<0000> <FFFF> 0\nendcidrange\nendcmap end end\n"),
            std::string::npos);
  // Our own CMap reader takes the written form back as the predefined CMap's codes.
  ParsedCMap back;
  parse_cmap(text, back);
  EXPECT_EQ(back.codespace.size(), 62u);
  EXPECT_EQ(split_cmap_codes(back.codespace, "\x41\x82\xA0\xB1"), (std::vector<std::string>{"\x41", "\x82\xA0", "\xB1"}));
  // Both CID ranges start at 0 with their lowest code, so a code's CID is its own numeric value.
  EXPECT_EQ(back.cid("\xB1"), 0xB1u);
  EXPECT_EQ(back.cid("\x82\xA0"), 0x82A0u);
}

TEST(PdfPredefinedCMap, ToUnicodeCMapInBlocksOfAHundred) {
  std::vector<std::string> lines;
  for (int i = 0; i < 250; ++i) lines.push_back(fmt::format("<{:02X}> <0041>", i));
  std::size_t blocks = 0;
  const std::string text = count_occurrences_text(to_unicode_cmap_text(lines), "beginbfchar", blocks);
  EXPECT_EQ(blocks, 3u);
  EXPECT_NE(text.find("100 beginbfchar\n<00> <0041>\n"), std::string::npos);
  EXPECT_NE(text.find("50 beginbfchar\n<C8> <0041>"), std::string::npos);
  // With no lines there must be no block at all, not one that announces zero entries.
  EXPECT_EQ(to_unicode_cmap_text({}), "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\nendcmap end end\n");
  ParsedCMap back;
  parse_cmap(text, back);
  EXPECT_EQ(back.unicode("\xF9"), "A");
}

// Names are resolved by table, by uni or u with hex digits, by dropping a suffix after a dot, and
// by joining parts around underscores. An unknown name or a surrogate such as uniD800 gives an
// empty text.
TEST(PdfGlyphNames, KnownNamesUniFormsSuffixesAndLigatures) {
  const std::pair<const char*, const char*> cases[] = {
      {"A", "A"},         {"eacute", "\xC3\xA9"}, {"quoteright", "\xE2\x80\x99"}, {"fi", "\xEF\xAC\x81"},
      {"uni0041", "A"},   {"uni00410042", "AB"},  {"u1F600", "\xF0\x9F\x98\x80"}, {"a.sc", "a"},
      {"f_f_i", "ffi"},   {"Euro", "\xE2\x82\xAC"}, {"g123", ""},                  {"uniD800", ""},
      {"Lslash", "\xC5\x81"},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(glyph_name_text(name), text) << name;
  EXPECT_EQ(base_encoding_char(BaseEncoding::WinAnsi, 0x80), u'\u20AC');
  // In the Standard encoding, code 27 is the curly right quote, not the ASCII apostrophe.
  EXPECT_EQ(base_encoding_char(BaseEncoding::Standard, 0x27), u'\u2019');
  EXPECT_EQ(base_encoding_char(BaseEncoding::MacRoman, 0x8E), u'\u00E9');
}

}  // namespace
}  // namespace tolvek::pdf_text
