// The content reader against qpdf's own content parser: on a table of awkward contents and on many
// contents pieced together at random from PDF fragments, both must see the same operators, the same
// operands (kinds, numbers, names, string bytes, array items) and the same errors.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_text/content_reader.hpp"

namespace tolvek::pdf_text {
namespace {

// Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
// values and not just similar ones.
std::string number_text(double v) { return fmt::format("{:.17g}", v); }

// Only an operand's own array is opened. Nested arrays, dictionaries, booleans and null all become
// "?", so [(A) [1]] reads as "[s(A) ? ]". describe_operand must use the same forms, or equal
// contents would compare as different.
std::string describe_library_object(QPDFObjectHandle o, bool top) {
  if (o.isNumber()) return "n" + number_text(o.getNumericValue());
  // qpdf's name already includes its slash, so /F1 prints as "//F1"; the reader's operand text
  // must carry the slash too for the two to match.
  if (o.isName()) return "/" + o.getName();
  if (o.isString()) return "s(" + o.getStringValue() + ")";
  if (top && o.isArray()) {
    std::string out = "[";
    for (auto& item : o.getArrayAsVector()) out += describe_library_object(item, false) + " ";
    return out + "]";
  }
  return "?";
}

std::string describe_operand(const ContentOperand& o, bool top) {
  switch (o.kind) {
    case ContentOperand::Kind::Number: return "n" + number_text(o.number);
    case ContentOperand::Kind::Name: return "/" + o.text;
    case ContentOperand::Kind::String: return "s(" + o.text + ")";
    case ContentOperand::Kind::Array: {
      if (!top) return "?";
      std::string out = "[";
      for (const auto& item : o.items) out += describe_operand(item, false) + " ";
      return out + "]";
    }
    case ContentOperand::Kind::Other: break;
  }
  return "?";
}

// The parser calls back for operands and operators alike, in content order, which gives a flat
// list with each operator after its operands.
class LibraryEvents : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::vector<std::string> events;
  void handleObject(QPDFObjectHandle obj) override {
    events.push_back(obj.isOperator() ? "op " + obj.getOperatorValue() : describe_library_object(obj, true));
  }
  void handleEOF() override {}
};

class ReaderEvents : public ContentHandler {
 public:
  std::vector<std::string> events;
  // The operands arrive together with their operator, so they are written out first to reproduce
  // the flat order of the library's list.
  bool on_operator(std::string_view op, std::span<const ContentOperand> operands) override {
    for (const auto& o : operands) events.push_back(describe_operand(o, true));
    events.push_back("op " + std::string(op));
    return true;
  }
};

// One empty document serves many contents, because a stream needs an owning QPDF. Its log output
// is discarded since malformed contents would flood the test output with warnings.
struct Library {
  QPDF pdf;
  Library() {
    auto logger = QPDFLogger::create();
    logger->setWarn(logger->discard());
    logger->setInfo(logger->discard());
    logger->setError(logger->discard());
    pdf.setLogger(logger);
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
  }
};

// The library reports the operands of an operator before it; an inline image is an operand too.
// Operands after the last operator are never reported by the reader, so they are dropped here.
std::vector<std::string> library_events(Library& lib, const std::string& content) {
  LibraryEvents events;
  std::string error;
  try {
    lib.pdf.newStream(content).parseAsContents(&events);
  } catch (const std::runtime_error& e) {
    error = std::string("error ") + e.what();
  }
  // Operand texts start with "n", "/", "s(", "[" or "?", so none can pass for an operator. For
  // "(x) Tj 5" the trailing "n5" is removed.
  auto& ev = events.events;
  while (!ev.empty() && !ev.back().starts_with("op ")) ev.pop_back();
  // The error is added after the trimming, which would otherwise remove it as an entry that is no
  // operator.
  if (!error.empty()) ev.push_back(error);
  return ev;
}

// Events gathered before an exception are kept and the error goes last, so both sides must agree
// on how far they got and on the message.
std::vector<std::string> reader_events(const std::string& content) {
  ReaderEvents events;
  try {
    read_content_data(content, events);
  } catch (const std::runtime_error& e) {
    events.events.push_back(std::string("error ") + e.what());
  }
  return events.events;
}

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02x}", c);
  return out;
}

// A failed ASSERT leaves only this function, not the test that called it; a caller that wants to
// stop must check for the failure itself.
void expect_same(Library& lib, const std::string& content) {
  const auto want = library_events(lib, content);
  const auto got = reader_events(content);
  ASSERT_EQ(got, want) << "content: " << printable(content);
}

TEST(PdfContentReader, AwkwardContentsReadAsTheLibraryReadsThem) {
  Library lib;
  // Arrays nested 600 deep must end the same way on both sides, whether they are read or refused.
  const std::string deep_array = std::string(600, '[') + "(x)" + std::string(600, ']') + " Tj";
  const std::string cases[] = {
      "BT /F1 12 Tf 72 720 Td (Hello) Tj ET",
      "[(A) -120 (B) 3.5 [(nested)] <</K 1>> word true null /N] TJ",
      "(esc\\(aped\\) \\n\\r\\t\\b\\f\\\\ \\053\\5\\0123 \\q) Tj",
      "(line\\\ncontinued) Tj (cr\rlf\r\nend) Tj (nest (ed) ok) Tj",
      "<48656C6C6F> Tj <4 8 6> Tj <> Tj <zz> Tj <<>> Tj",
      "/A#20B /F#31 /# /a#zz /x#4 Tf",
      "1 +2 -3 .5 -.5 5. +.5 1.2.3 -- + - . 1-2 1e5 0005 -0 Tm",
      "99999999999999999999 Td",
      "-99999999999999999999 0.0 Td",
      "[1 99999999999999999999] TJ",
      "% a comment\n(after) Tj %trailing",
      "BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04 EI (after image) Tj",
      "BI /W 1 ID xx",
      "] } { >> > ) (x) Tj",
      "[(unterminated Tj",
      "<< /Dict [1 2 (s)] /Nested << /A (b) >> >> BDC (x) Tj EMC",
      "(a)\x00(b)\x0c(c)\x0b Tj \x80\xff Tj",
      "/N\x01me Tf (x)\x7f Tj",
      "(unterminated",
      "<4142",
      deep_array,
      "[[[[[(deep)]]]]] TJ",
      "R 1 0 R Do",
  };
  for (const auto& c : cases) expect_same(lib, c);
}

TEST(PdfContentReader, RandomContentsReadAsTheLibraryReadsThem) {
  Library lib;
  // The space is listed three times to make it three times as likely as the fragments listed once.
  // The zero byte is built by length because a literal would end there.
  const std::vector<std::string> fragments = {
      " ", " ", " ", "\n", "\r", "\r\n", "\t", "\f", "\v", std::string(1, '\0'), "%c\n", "%", "(", ")", "\\", "\\n", "\\05",
      "\\\r", "<", ">", "<<", ">>", "[", "]", "{", "}", "/F1", "/", "#", "#4", "#41", "12", "0", "-3.5", ".",
      ".5", "5.", "+", "-", "1.2.3", "99999999999999999999", "Tj", "TJ", "Td", "Tf", "ID", "BI", "EI", "\x80",
      "\xfe", "true", "null", "abc", "<48 65>", "<4g>", "(x)", "(a(b)c)", "\x01", "R",
  };
  // The fixed seed repeats the same contents on each run with the same standard library, so a
  // mismatch can be reproduced.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1), length(1, 40);
  for (int i = 0; i < 20000; ++i) {
    std::string content;
    for (std::size_t n = length(rng); n > 0; --n) content += fragments[pick(rng)];
    expect_same(lib, content);
    // Stops at the first mismatch instead of reporting up to 20000 of them.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tolvek::pdf_text
