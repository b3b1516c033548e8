/*
 * Decides whether a picked document is acceptable and what to store for it. The file name's
 * extension selects a table row, which fixes the stored type and the branch that checks the
 * signature and obtains the content. Cheap checks on name and size come before readers run.
 * Readers come from the caller or from a process-wide slot, which must be filled before Office
 * documents can be accepted through the shorter overload.
 */
#include "context/document_validation.hpp"

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/installed_slot.hpp"
#include "base/text.hpp"
#include "context/errors.hpp"
#include "context/text_decoding.hpp"
#include "pdf_text/worker_run.hpp"

namespace tolvek::context {

namespace stdfs = std::filesystem;

namespace {

enum class Kind { pdf, word, workbook, presentation, text };

struct FormatRow {
  std::string_view extension;
  std::string_view mime_type;
  std::string_view stored_extension;
  Kind kind;
};

// Office rows store as plain text because only their extracted text is kept. Extensions here must
// be lower case, since the lookup lowers the name's extension before comparing.
constexpr FormatRow kFormats[] = {
    {"pdf", "application/pdf", "pdf", Kind::pdf},
    {"docx", "text/plain", "txt", Kind::word},
    {"xlsx", "text/plain", "txt", Kind::workbook},
    {"pptx", "text/plain", "txt", Kind::presentation},
    {"txt", "text/plain", "txt", Kind::text},
    {"md", "text/markdown", "md", Kind::text},
    {"markdown", "text/markdown", "md", Kind::text},
    {"csv", "text/csv", "csv", Kind::text},
    {"json", "application/json", "json", Kind::text},
};

// Uses what follows the last dot of the trimmed name: "Report.v2.PDF " gives "pdf" and its row,
// while "notes" and "notes." give null. The row is static, so the pointer never dangles.
const FormatRow* format_of(std::string_view file_name) {
  const std::string_view name = base::trim_white_space(file_name);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return nullptr;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& row : kFormats) {
    if (row.extension == extension) return &row;
  }
  return nullptr;
}

base::InstalledSlot<DocumentTextReaders>& installed_readers() {
  static base::InstalledSlot<DocumentTextReaders> readers;
  return readers;
}

// A private temporary copy (mode 0600) in the data folder, removed when it goes away. Its name is
// the data folder's temporary-file form, so a copy that a kill left behind is removed by the next
// start's clean-up rather than staying on disk after the user removed the document.
class ProbeFile {
 public:
  ~ProbeFile() {
    // The path is empty when no temporary file was made. A failed removal is ignored, as a
    // destructor has no way to report it.
    if (!path_.empty()) (void)base::posix_file_system().remove(path_);
  }
  Status create_with(const stdfs::path& dir, std::string_view bytes) {
    auto& fs = base::posix_file_system();
    TRY(base::create_directories_durably(fs, dir));
    base::TemporaryFile temp = TRY(base::create_temporary_file(fs, dir));
    // Recorded before writing, so that the destructor also removes the file when the write or
    // close fails.
    path_ = temp.path;
    base::FileHandle file(fs, temp.fd);
    if (auto w = file.write(base::as_bytes(bytes)); !w) return fail(w.error().message);
    // Closed explicitly because a write error can surface only at close, and the probe must not
    // read an incomplete copy.
    if (auto c = file.close(); !c) return fail(c.error().message);
    return {};
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

Result<std::string> office_text(const std::function<Result<std::string>(std::string_view)>& reader,
                                std::string_view bytes) {
  // Calling an empty std::function would throw, so a reader that is not installed becomes an
  // ordinary error.
  if (!reader) return fail(std::string(errors::kOfficeReaderUnavailable));
  return reader(bytes);
}

}  // namespace

void install_document_text_readers(DocumentTextReaders readers) { installed_readers().install(std::move(readers)); }

DocumentTextReaders installed_document_text_readers() {
  DocumentTextReaders readers = installed_readers().get();
  // The default goes into the returned copy only; the installed slot stays as it was.
  if (!readers.probe_pdf) {
    readers.probe_pdf = [](const stdfs::path& path) { return pdf_text::probe_pdf_text(path); };
  }
  return readers;
}

Result<ValidatedDocument> validate_context_document(std::string_view file_name, std::string_view bytes,
                                                    const DocumentTextReaders& readers,
                                                    const stdfs::path& scratch_dir) {
  const FormatRow* format = format_of(file_name);
  if (format == nullptr) return fail(std::string(errors::kSupportedFormats));
  if (bytes.empty()) return fail(std::string(errors::kFileEmpty));
  // Exactly 5,242,880 bytes still pass; one more is refused.
  if (bytes.size() > kMaxDocumentBytes) return fail(std::string(errors::kFileTooLarge));

  ValidatedDocument out;
  out.mime_type = format->mime_type;
  out.extension = format->stored_extension;
  // A 40,000-byte docx that yields 3,000 bytes of text still counts as 40,000.
  out.size_bytes = bytes.size();
  switch (format->kind) {
    case Kind::pdf: {
      if (bytes.size() < 5 || !bytes.starts_with("%PDF-")) return fail(std::string(errors::kNotPdf));
      ProbeFile probe;
      TRY(probe.create_with(scratch_dir, bytes));
      // Readers handed in directly may lack a probe, hence the fallback to the worker. A probe
      // that fails returns its own error, whereas false means the PDF was read but has no text.
      const bool has_text = TRY(readers.probe_pdf ? readers.probe_pdf(probe.path())
                                                  : pdf_text::probe_pdf_text(probe.path()));
      if (!has_text) return fail(std::string(errors::kPdfNoText));
      out.content = std::string(bytes);
      return out;
    }
    case Kind::word:
    case Kind::workbook:
    case Kind::presentation: {
      // "PK" shows only a ZIP archive, which all three formats are; a docx renamed to xlsx passes
      // here and reaches the workbook reader.
      if (bytes.size() < 2 || !bytes.starts_with("PK")) return fail(std::string(errors::kNotOffice));
      if (format->kind == Kind::word) {
        out.content = TRY(office_text(readers.word_text, bytes));
        // Only Word text is tested for emptiness here; the other two readers' results are taken as
        // they come.
        if (out.content.empty()) return fail(std::string(errors::kWordNoText));
      } else if (format->kind == Kind::workbook) {
        out.content = TRY(office_text(readers.workbook_text, bytes));
      } else {
        out.content = TRY(office_text(readers.presentation_text, bytes));
      }
      return out;
    }
    case Kind::text: {
      auto text = decode_text_document(bytes);
      if (!text) return fail(std::string(errors::kNotText));
      out.content = std::move(*text);
      return out;
    }
  }
  // Every listed kind returns inside the switch, so this line answers only a value outside the
  // enum.
  return fail(std::string(errors::kSupportedFormats));
}

Result<ValidatedDocument> validate_context_document(std::string_view file_name, std::string_view bytes,
                                                    const stdfs::path& scratch_dir) {
  return validate_context_document(file_name, bytes, installed_document_text_readers(), scratch_dir);
}

}  // namespace tolvek::context
