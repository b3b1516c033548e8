#pragma once
// Plain text of Word (.docx), Excel (.xlsx) and PowerPoint (.pptx) documents, read from the
// documents' XML parts in memory. Every call is a plain function of the document's bytes; the result
// is the text or one error string meant for the user. Reading is bounded: at most 32 MiB of
// decompressed XML per document, 16 MiB per part, and 4 MiB of text.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::documents {

// The main document part of a Word file; headers, footers, notes and comments are not read.
Result<std::string> extract_docx_text(std::string_view bytes);
// The slides in the order of their part names, each under a "Slide n" line.
Result<std::string> extract_pptx_text(std::string_view bytes);
// The worksheets in the order of their part names, each under a "Sheet n" line; cells by tabs, rows
// by line feeds, values as stored.
Result<std::string> extract_xlsx_text(std::string_view bytes);

}  // namespace tolvek::documents
