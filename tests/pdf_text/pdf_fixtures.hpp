#pragma once
// Small, exact PDFs built with qpdf's object model for the PDF text tests.

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tolvek::pdf_text::test {

class PdfBuilder {
 public:
  PdfBuilder();
  QPDF& pdf() { return *pdf_; }

  // A standard-14 Helvetica with WinAnsiEncoding (indirect).
  QPDFObjectHandle helvetica();
  // A simple font with /Differences over StandardEncoding.
  QPDFObjectHandle font_with_differences(const std::vector<std::pair<int, std::string>>& names);
  // A Type0 font with the given /Encoding name and, when `to_unicode` is not empty, a ToUnicode
  // stream with that CMap text.
  QPDFObjectHandle type0_font(const std::string& encoding_name, const std::string& to_unicode = {},
                              bool indirect = true);
  // A Form XObject with the content and resources.
  QPDFObjectHandle form(const std::string& content, QPDFObjectHandle resources);

  // Resources with /Font entries (and optionally /XObject entries).
  static QPDFObjectHandle resources(const std::map<std::string, QPDFObjectHandle>& fonts,
                                    const std::map<std::string, QPDFObjectHandle>& xobjects = {});

  // Adds a page whose content is the text; resources may be null (then none are set).
  QPDFObjectHandle add_page(const std::string& content, QPDFObjectHandle resources);
  // Adds a page whose only content stream holds damaged compressed data.
  QPDFObjectHandle add_damaged_page(QPDFObjectHandle resources);

  std::string bytes();
  std::filesystem::path write(const std::filesystem::path& dir, const std::string& name);

 private:
  std::unique_ptr<QPDF> pdf_;
};

// A page content that shows one line of text with /F1 at the given position.
std::string text_line(const std::string& pdf_string, double x = 72, double y = 720, double size = 12);

// A fresh temporary directory for one test.
std::filesystem::path temp_dir(const std::string& tag);

}  // namespace tolvek::pdf_text::test
