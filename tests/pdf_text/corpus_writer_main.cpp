// Writes the seed PDFs of the extraction fuzz corpus (and the benchmark's built documents) into
// a folder: small documents that reach the fonts, CMaps, forms and failure paths.
#include <qpdf/QPDFObjectHandle.hh>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pdf_text/pdf_fixtures.hpp"

using tolvek::pdf_text::test::PdfBuilder;
using tolvek::pdf_text::test::text_line;
using H = QPDFObjectHandle;

// Each block has its own builder, so the documents share no objects and one can be changed without
// touching the others. The folder is created if needed, and files of the same name are replaced.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  {
    PdfBuilder b;
    auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
    b.add_page("BT /F1 12 Tf 72 720 Td (Hello) Tj 40 0 Td (world) Tj T* [(Ke)-120(rn)] TJ 2 Tw (a b) ' ET\n", res);
    b.add_page("BT /F1 10 Tf 0 1 -1 0 300 300 Tm (Rotated) Tj ET\n", res);
    b.write(dir, "simple.pdf");
  }
  {
    PdfBuilder b;
    // Codes 65 to 67 are the letters A, B and C, so the string (ABC) can only be read correctly
    // through the three glyph names.
    auto font = b.font_with_differences({{65, "eacute"}, {66, "f_i"}, {67, "uni263A"}});
    b.add_page(text_line("(ABC)"), PdfBuilder::resources({{"F1", font}}));
    b.write(dir, "differences.pdf");
  }
  {
    PdfBuilder b;
    // The page shows codes 0001, 0010, 0011, 0012 and 00FF. The first four have mappings, the
    // third array item being a surrogate pair, and 00FF has none.
    auto font = b.type0_font("Identity-H",
                             "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                             "1 beginbfchar <0001> <65E5> endbfchar 1 beginbfrange <0010> <0012> [<0041> <0042> <D83DDE00>] endbfrange");
    b.add_page(text_line("<000100100011001200FF>"), PdfBuilder::resources({{"F1", font}}));
    b.write(dir, "identity.pdf");
  }
  {
    PdfBuilder b;
    // The second string mixes lengths: 20, 41, 42, 43 and B1 are one-byte codes in this encoding,
    // unlike the two-byte codes before them.
    b.add_page("BT /F1 12 Tf 72 720 Td <82A082A282A4> Tj 0 -20 Td [<93FA967B8CEA> -200 <20414243B1>] TJ ET\n",
               PdfBuilder::resources({{"F1", b.type0_font("90ms-RKSJ-H")}}));
    b.add_page("BT /F1 12 Tf 72 720 Td <D6D0CEC4> Tj ET\n", PdfBuilder::resources({{"F1", b.type0_font("GBK-EUC-V")}}));
    b.write(dir, "cjk.pdf");
  }
  {
    PdfBuilder b;
    auto helv = b.helvetica();
    auto form = b.pdf().makeIndirectObject(b.form(text_line("(In form)", 72, 600), PdfBuilder::resources({{"F1", helv}})));
    b.add_page(text_line("(Page)") + "q 1 0 0 1 0 -50 cm /Fm Do Q\n", PdfBuilder::resources({{"F1", helv}}, {{"Fm", form}}));
    b.add_damaged_page(PdfBuilder::resources({{"F1", helv}}));
    b.write(dir, "form_and_damaged.pdf");
  }
  {
    std::ofstream(dir / "not_a_pdf.pdf") << "plain text that is no PDF\n";
    // The text breaks off inside the Kids array, before any cross-reference table or trailer.
    std::ofstream(dir / "truncated.pdf") << "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [3 0 R";
  }
  return 0;
}
