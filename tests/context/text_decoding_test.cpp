// Byte-order marks, UTF-8, UTF-16, legacy code pages and the readable-text test.
#include <gtest/gtest.h>

#include "context/text_decoding.hpp"

namespace tolvek::context {
namespace {

using namespace std::string_literals;

// Feeds raw bytes with an optional code page to decode_text_document and compares the result with
// UTF-8 text or with no value at all. The later tests call the helpers directly: the quality test,
// the code page and locale lookups, and the guess between Cyrillic and western. The last one goes
// back through the decoder with one short sample for each code page. The tests share no state, so
// a new case is normally just a new row.
TEST(TextDecoding, Table) {
  struct Case {
    std::string name;
    // A row that contains a NUL needs the s suffix, because a plain literal converted to
    // std::string ends at its first NUL.
    std::string bytes;
    std::optional<std::uint32_t> code_page;
    // No value means unreadable, which differs from an empty text: a lone UTF-8 mark gives "", a
    // lone UTF-16 mark gives no value.
    std::optional<std::string> expected;
  };
  // Five of these eight characters are controls, yet the row expects them back unchanged, while
  // the UTF-16 row with one control in three is refused.
  const std::string controls = "a\x01\x02\x03\x04\x05 b";
  const Case cases[] = {
      {"utf-8 bom is removed", "\xEF\xBB\xBF" "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
      {"bom with bad utf-8 is unreadable even with a code page", "\xEF\xBB\xBF" "caf\xE9", 1252, std::nullopt},
      {"bom alone is an empty text", "\xEF\xBB\xBF", std::nullopt, ""},
      {"utf-16le", "\xFF\xFE" "h\0i\0"s, std::nullopt, "hi"},
      {"utf-16be with a surrogate pair", "\xFE\xFF" "\xD8\x3D\xDE\x00" "\0!"s, std::nullopt, "\xF0\x9F\x98\x80!"},
      {"utf-16 mark alone is empty and unreadable", "\xFF\xFE", std::nullopt, std::nullopt},
      {"utf-16 odd byte", "\xFF\xFE" "h\0i"s, std::nullopt, std::nullopt},
      {"utf-16 unpaired surrogate", "\xFF\xFE" "\x00\xD8" "a\0"s, std::nullopt, std::nullopt},
      {"utf-16 with controls fails the quality test", "\xFF\xFE" "a\0\x01\0b\0"s, std::nullopt, std::nullopt},
      {"utf-16 with a nul", "\xFF\xFE" "a\0\0\0"s, std::nullopt, std::nullopt},
      {"plain utf-8 with controls is accepted", controls, std::nullopt, controls},
      {"windows-1252 accents", "caf\xE9 cr\xE8me", 1252, "caf\xC3\xA9 cr\xC3\xA8me"},
      {"cyrillic guess under an unmapped code page", "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0", 437,
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
      {"as many mixed words as cyrillic ones reads as western", "\xE0\xE1 ab\xE9", std::nullopt,
       "\xC3\xA0\xC3\xA1 ab\xC3\xA9"},
      {"shift_jis", "\x82\xA0\x82\xA2", 932, "\xE3\x81\x82\xE3\x81\x84"},
      {"gbk", "\xC4\xE3\xBA\xC3", 936, "\xE4\xBD\xA0\xE5\xA5\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_document(c.bytes, c.code_page), c.expected) << c.name;
  }
}

TEST(TextDecoding, QualityAllowsOneUnwantedCharacterPerHundred) {
  // 99 letters and one replacement character make 1 unwanted in 100, exactly at the limit; the
  // second one below makes it 2 in 100.
  std::u32string text(99, U'a');
  text.push_back(U'\uFFFD');
  EXPECT_TRUE(passes_text_quality(text));
  text[0] = U'\uFFFD';
  EXPECT_FALSE(passes_text_quality(text));
  // The suffix keeps the NUL and the text after it; without it the test would see only "abc".
  EXPECT_FALSE(passes_text_quality(U"abc\0def"s));
  EXPECT_FALSE(passes_text_quality(U""));
  // Tab, line feed, form feed and carriage return must count as wanted: they are 4 of 17
  // characters here, far over the limit otherwise.
  EXPECT_TRUE(passes_text_quality(U"tab\tline\nform\fcr\r"));
  EXPECT_FALSE(passes_text_quality(U"\u0085"));
}

TEST(TextDecoding, CodePagesAndLocales) {
  EXPECT_EQ(encoding_label_for_code_page(1251), "windows-1251");
  EXPECT_EQ(encoding_label_for_code_page(874), "windows-874");
  EXPECT_EQ(encoding_label_for_code_page(949), "euc-kr");
  EXPECT_EQ(encoding_label_for_code_page(950), "big5");
  EXPECT_EQ(encoding_label_for_code_page(437), std::nullopt);
  EXPECT_EQ(encoding_label_for_code_page(1259), std::nullopt);
  EXPECT_EQ(legacy_code_page_of_locale("ru_RU.CP1251"), 1251u);
  EXPECT_EQ(legacy_code_page_of_locale("ja_JP.SJIS"), 932u);
  EXPECT_EQ(legacy_code_page_of_locale("de_DE.UTF-8"), std::nullopt);
  EXPECT_EQ(legacy_code_page_of_locale("C"), std::nullopt);
  // Both bytes lie below 0xC0, outside the main run of Cyrillic letters in windows-1251, but are
  // letters there too.
  EXPECT_EQ(guess_cyrillic_or_western("\xA8\xB8 x"), "windows-1251");
  EXPECT_EQ(guess_cyrillic_or_western("\xE9 x"), "windows-1252");  // one high byte alone does not count
}

TEST(TextDecoding, EveryMappedCodePageDecodesWithItsOwnTable) {
  struct Case {
    std::uint32_t code_page;
    std::string bytes;
    std::string expected;
  };
  // No sample is valid UTF-8, so the code page has to settle the reading: 0xC0 gives a Cyrillic
  // letter under 1251 and a Latin one under 1257.
  const Case cases[] = {
      {874, "\xA1", "\xE0\xB8\x81"},          {1250, "\xA5", "\xC4\x84"},   {1251, "\xC0", "\xD0\x90"},
      {1252, "\xE9", "\xC3\xA9"},              {1253, "\xC1", "\xCE\x91"},   {1254, "\xD0", "\xC4\x9E"},
      {1255, "\xE0", "\xD7\x90"},              {1256, "\xC7", "\xD8\xA7"},   {1257, "\xC0", "\xC4\x84"},
      {1258, "\xC3", "\xC4\x82"},              {932, "\x82\xA0", "\xE3\x81\x82"}, {936, "\xC4\xE3", "\xE4\xBD\xA0"},
      {949, "\xB0\xA1", "\xEA\xB0\x80"},      {950, "\xA4\x40", "\xE4\xB8\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_document(c.bytes + " ok", c.code_page), c.expected + " ok") << c.code_page;
  }
}

}  // namespace
}  // namespace tolvek::context
