/*
 * Builds PDFs in memory, object by object, for tests that need exact control over fonts, resources
 * and content streams. The font and form makers return object handles, `resources` gathers them
 * under the names that content streams use, and `add_page` ties such a dictionary to a content
 * stream and appends the page. `bytes` then serialises everything added so far, and `write` saves
 * that result to a file. The handles belong to the builder's single QPDF document, so use them
 * with the builder that made them and while it lives.
 */
#include "pdf_text/pdf_fixtures.hpp"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <unistd.h>

namespace tolvek::pdf_text::test {

using H = QPDFObjectHandle;

PdfBuilder::PdfBuilder() : pdf_(std::make_unique<QPDF>()) { pdf_->emptyPDF(); }

H PdfBuilder::helvetica() {
  auto f = H::newDictionary();
  f.replaceKey("/Type", H::newName("/Font"));
  f.replaceKey("/Subtype", H::newName("/Type1"));
  f.replaceKey("/BaseFont", H::newName("/Helvetica"));
  f.replaceKey("/Encoding", H::newName("/WinAnsiEncoding"));
  return pdf_->makeIndirectObject(f);
}

// Names come without their leading slash. A code is written before each name, so codes may have
// gaps: {65, "B"} and {70, "C"} give [65 /B 70 /C].
H PdfBuilder::font_with_differences(const std::vector<std::pair<int, std::string>>& names) {
  auto diff = H::newArray();
  for (const auto& [code, name] : names) {
    diff.appendItem(H::newInteger(code));
    diff.appendItem(H::newName("/" + name));
  }
  auto enc = H::newDictionary();
  enc.replaceKey("/Type", H::newName("/Encoding"));
  enc.replaceKey("/Differences", diff);
  auto f = H::newDictionary();
  f.replaceKey("/Type", H::newName("/Font"));
  f.replaceKey("/Subtype", H::newName("/Type1"));
  f.replaceKey("/BaseFont", H::newName("/Custom"));
  f.replaceKey("/Encoding", enc);
  return pdf_->makeIndirectObject(f);
}

H PdfBuilder::type0_font(const std::string& encoding_name, const std::string& to_unicode, bool indirect) {
  auto info = H::newDictionary();
  info.replaceKey("/Registry", H::newString("Adobe"));
  const auto has = [&](const char* part) { return encoding_name.find(part) != std::string::npos; };
  // The ordering is guessed from substrings, first match first: "UniGB-UCS2-H" gives GB1,
  // "90ms-RKSJ-H" falls through to Japan1. A bare "KS" test would wrongly catch "RKSJ", hence the
  // two longer Korean patterns.
  const char* ordering = has("GB") ? "GB1" : has("B5") || has("CNS") ? "CNS1" : has("KSC") || has("UniKS") ? "Korea1"
                       : has("Identity") ? "Identity" : "Japan1";
  info.replaceKey("/Ordering", H::newString(ordering));
  info.replaceKey("/Supplement", H::newInteger(2));
  auto cid = H::newDictionary();
  cid.replaceKey("/Type", H::newName("/Font"));
  cid.replaceKey("/Subtype", H::newName("/CIDFontType0"));
  cid.replaceKey("/BaseFont", H::newName("/MS-Mincho"));
  cid.replaceKey("/CIDSystemInfo", info);
  // There is no /W array, so each CID advances 1000 units, which is 12 points at size 12.
  cid.replaceKey("/DW", H::newInteger(1000));
  auto f = H::newDictionary();
  f.replaceKey("/Type", H::newName("/Font"));
  f.replaceKey("/Subtype", H::newName("/Type0"));
  f.replaceKey("/BaseFont", H::newName("/MS-Mincho"));
  f.replaceKey("/Encoding", H::newName("/" + encoding_name));
  f.replaceKey("/DescendantFonts", H::newArray({pdf_->makeIndirectObject(cid)}));
  if (!to_unicode.empty()) f.replaceKey("/ToUnicode", pdf_->newStream(to_unicode));
  return indirect ? pdf_->makeIndirectObject(f) : f;
}

H PdfBuilder::form(const std::string& content, H resources) {
  auto s = pdf_->newStream(content);
  // The handle shares the stream's own dictionary, so the keys set through it land in the returned
  // form.
  auto d = s.getDict();
  d.replaceKey("/Type", H::newName("/XObject"));
  d.replaceKey("/Subtype", H::newName("/Form"));
  d.replaceKey("/BBox", H::newArray(H::Rectangle(0, 0, 612, 792)));
  // A default-constructed handle is uninitialised; it and an explicit null both leave /Resources
  // out.
  if (resources.isInitialized() && !resources.isNull()) d.replaceKey("/Resources", resources);
  return s;
}

H PdfBuilder::resources(const std::map<std::string, H>& fonts, const std::map<std::string, H>& xobjects) {
  auto r = H::newDictionary();
  auto f = H::newDictionary();
  for (const auto& [name, font] : fonts) f.replaceKey("/" + name, font);
  r.replaceKey("/Font", f);
  if (!xobjects.empty()) {
    auto x = H::newDictionary();
    for (const auto& [name, obj] : xobjects) x.replaceKey("/" + name, obj);
    r.replaceKey("/XObject", x);
  }
  return r;
}

H PdfBuilder::add_page(const std::string& content, H resources) {
  auto page = H::newDictionary();
  page.replaceKey("/Type", H::newName("/Page"));
  page.replaceKey("/MediaBox", H::newArray(H::Rectangle(0, 0, 612, 792)));
  page.replaceKey("/Contents", pdf_->newStream(content));
  if (resources.isInitialized() && !resources.isNull()) page.replaceKey("/Resources", resources);
  // Made indirect before it is added, so the returned handle is the page in the document and
  // `add_damaged_page` can still change it.
  auto indirect = pdf_->makeIndirectObject(page);
  QPDFPageDocumentHelper(*pdf_).addPage(QPDFPageObjectHelper(indirect), false);
  return indirect;
}

H PdfBuilder::add_damaged_page(H resources) {
  auto page = add_page("", resources);
  auto stream = pdf_->newStream();
  // Declared as Flate but plain text: the first byte, 't' (0x74), has low nibble 4 where a zlib
  // header needs 8, so decoding fails at once.
  stream.replaceStreamData("this is not deflate data at all", H::newName("/FlateDecode"), H::newNull());
  page.replaceKey("/Contents", stream);
  return page;
}

std::string PdfBuilder::bytes() {
  QPDFWriter w(*pdf_);
  w.setOutputMemory();
  w.setStaticID(true);
  w.setCompressStreams(false);
  // Together with compression turned off, this writes stream data as stored, so the damaged stream
  // reaches the output unchanged. The static ID keeps the file identifier the same between runs.
  w.setDecodeLevel(qpdf_dl_none);
  w.write();
  auto buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The directory must exist already. The stream closes on return, so the file can be read as soon
// as the caller has the path.
std::filesystem::path PdfBuilder::write(const std::filesystem::path& dir, const std::string& name) {
  const auto path = dir / name;
  std::ofstream out(path, std::ios::binary);
  const std::string data = bytes();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return path;
}

// The string brings its own delimiters, as in "(Hi)" or "<0041>", and nothing is escaped here.
// Each line is its own BT/ET block, so Td starts from the origin again: lines at y 720 and 700 can
// be joined without their offsets adding up.
std::string text_line(const std::string& pdf_string, double x, double y, double size) {
  return fmt::format("BT /F1 {} Tf {} {} Td {} Tj ET\n", size, x, y, pdf_string);
}

std::filesystem::path temp_dir(const std::string& tag) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TMPDIR");
  // The process id separates test programs running at once, and the atomic counter separates calls
  // within one.
  auto dir = std::filesystem::path(base && *base ? base : "/tmp") /
             fmt::format("pdf_text_{}_{}_{}", tag, ::getpid(), counter++);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace tolvek::pdf_text::test
