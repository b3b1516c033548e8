// The refusing text sink: limit cuts on a character boundary, probe stops at readable text.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "pdf_text/text_sink.hpp"

namespace tolvek::pdf_text {
namespace {

TEST(PdfTextSink, ExtractModeCutsAtTheLimitOnACharacterBoundaryAndStaysStopped) {
  // The values are the buffer, the limit in bytes, probe mode and the stopped flag.
  PdfTextSink sink{"", 5, false, false};
  EXPECT_EQ(check_pdf_text_limit(sink, "ab"), 2u);
  EXPECT_EQ(check_pdf_text_limit(sink, ""), 0u);
  // "あ" is three bytes: 2 + 3 = 5 fits exactly.
  EXPECT_EQ(check_pdf_text_limit(sink, "\xE3\x81\x82"), 3u);
  EXPECT_FALSE(sink.stopped);
  EXPECT_EQ(check_pdf_text_limit(sink, "c").error(), "PDF text limit reached");
  EXPECT_TRUE(sink.stopped);
  EXPECT_EQ(sink.buffer, "ab\xE3\x81\x82");
  EXPECT_EQ(check_pdf_text_limit(sink, "").value(), 0u);  // an empty write always succeeds

  PdfTextSink cut{"", 4, false, false};
  // The first three-byte character fills the limit (1 + 3 = 4) and is kept; the second would need
  // 7 bytes, so the call fails although part of its text was stored.
  EXPECT_FALSE(check_pdf_text_limit(cut, "a\xE3\x81\x82\xE3\x81\x82"));
  EXPECT_EQ(cut.buffer, "a\xE3\x81\x82");  // never inside a character

  PdfTextSink zero{"", 0, false, false};
  EXPECT_FALSE(check_pdf_text_limit(zero, "x"));
  EXPECT_TRUE(zero.buffer.empty());
}

TEST(PdfTextSink, ProbeModeStoresNothingAndStopsAtTheFirstReadableCharacter) {
  PdfTextSink sink{"", 0, true, false};
  // Three ASCII blanks, a three-byte ideographic space and a two-byte no-break space make 8 bytes.
  // They are accepted despite the limit of 0, which does not apply in probe mode.
  EXPECT_EQ(check_pdf_text_limit(sink, " \n\t\xE3\x80\x80\xC2\xA0"), 8u);
  EXPECT_FALSE(sink.stopped);
  EXPECT_EQ(check_pdf_text_limit(sink, "  x").error(), "Readable PDF text found");
  EXPECT_TRUE(sink.stopped);
  EXPECT_TRUE(sink.buffer.empty());
  // Readable means anything but white space, even a control character, an invalid byte or U+FFFD.
  for (const char* readable : {"\x01", "\xff", "\xEF\xBF\xBD"}) {
    PdfTextSink p{"", 0, true, false};
    EXPECT_FALSE(check_pdf_text_limit(p, readable)) << readable;
  }
}

TEST(PdfUtf8, ValidityLossyDecodingAndTruncation) {
  EXPECT_TRUE(base::is_valid_utf8("h\xC3\xA9\xF0\x9F\x98\x80"));
  // In turn: a cut-off sequence, a surrogate, an overlong form and a value above U+10FFFF.
  for (const char* bad : {"\xC3", "\xED\xA0\x80", "\xC0\xAF", "\xF5\x80\x80\x80"}) EXPECT_FALSE(base::is_valid_utf8(bad));
  // The literals are split because "b" is a hex digit and would join the escape before it. The
  // unfinished two-byte tail becomes one replacement character, not two.
  EXPECT_EQ(base::utf8_lossy("a\xFF" "b\xE3\x81"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(base::truncate_scalars("\xE3\x81\x82\xE3\x81\x84z", 2), "\xE3\x81\x82\xE3\x81\x84");
}

}  // namespace
}  // namespace tolvek::pdf_text
