#pragma once
// Whether a document picked for a context is acceptable, under which type and extension it is
// stored, and what is stored: a PDF's own bytes, or the text of every other kind as UTF-8.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::context {

// Largest document accepted (shown to the user as "5 MB").
inline constexpr std::uint64_t kMaxDocumentBytes = 5'242'880;

struct ValidatedDocument {
  std::string content;
  std::string mime_type;
  std::string extension;
  // The size of the file as given, not of `content`: the size the limits count.
  std::uint64_t size_bytes = 0;
};

// The readers of document text that live in other parts of the program. The PDF probe is the PDF
// text worker's; the Office readers belong to the document-text code, which start-up installs with
// install_document_text_readers. A reader that is not installed refuses its kind.
struct DocumentTextReaders {
  // Whether a PDF file has readable text, or the worker's error.
  std::function<Result<bool>(const std::filesystem::path&)> probe_pdf;
  // The text of a Word document's body (its word/document.xml, lines at paragraphs and table rows,
  // tabs at cells and tab stops), or the archive or part error.
  std::function<Result<std::string>(std::string_view bytes)> word_text;
  std::function<Result<std::string>(std::string_view bytes)> workbook_text;
  std::function<Result<std::string>(std::string_view bytes)> presentation_text;
};

// Replaces the installed Office readers (start-up; tests). The PDF probe stays the worker's unless
// `readers.probe_pdf` is set.
void install_document_text_readers(DocumentTextReaders readers);
// The readers in use: the PDF text worker's probe and the installed Office readers.
DocumentTextReaders installed_document_text_readers();

// Checks the name, the size, the signature and the content, in that order. Blocking: it may start
// the PDF text worker; callers run it before taking any storage lock. A PDF is probed through a
// private copy in `scratch_dir` (the data folder), under a temporary-file name that the start-up
// clean-up removes should the program die before the copy is gone.
Result<ValidatedDocument> validate_context_document(std::string_view file_name, std::string_view bytes,
                                                    const DocumentTextReaders& readers,
                                                    const std::filesystem::path& scratch_dir);
Result<ValidatedDocument> validate_context_document(std::string_view file_name, std::string_view bytes,
                                                    const std::filesystem::path& scratch_dir);

}  // namespace tolvek::context
