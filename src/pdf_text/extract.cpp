#include "pdf_text/extract.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFLogger.hh>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <memory>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "pdf_text/font_repair.hpp"
#include "pdf_text/lean_objects.hpp"
#include "pdf_text/page_text.hpp"
#include "pdf_text/quiet_faults.hpp"
#include "pdf_text/text_sink.hpp"
#include "pdf_text/worker_flags.hpp"

namespace tolvek::pdf_text {
namespace {

std::shared_ptr<QPDFLogger> quiet_logger() {
  auto logger = QPDFLogger::create();
  logger->setInfo(logger->discard());
  logger->setWarn(logger->discard());
  logger->setError(logger->discard());
  return logger;
}

// In the worker the process ends right after the run, so the document's objects are left to the exit
// instead of being freed one by one (on a large document that is a fifth of the run). Under the
// address sanitizer they are freed, so that its leak check stays meaningful.
struct DocumentDeleter {
  void operator()(QPDF* pdf) const {
#if !defined(__SANITIZE_ADDRESS__)
    if (pdf_worker_process()) return;
#endif
    delete pdf;
  }
};

// `load` fills `bytes` with the document and opens it from there; the bytes outlive the document,
// which keeps reading from them.
using Loader = std::function<void(QPDF& pdf, std::string& bytes)>;

PdfExtraction run(const Loader& load, std::size_t limit, bool probe) {
  install_quiet_fault_handler();
  PdfExtraction run;
  std::string bytes;
  std::unique_ptr<QPDF, DocumentDeleter> pdf(new QPDF);
  std::optional<LeanObjects> lean;
  // The pages as identifiers; `lean_pages` when they were found by the walk past qpdf's cache, so
  // that qpdf holds no page it has not been asked for.
  std::vector<QPDFObjGen> page_ids;
  bool lean_pages = false;
  std::optional<std::string> load_error;
  const auto fault = guarded([&] {
    pdf->setLogger(quiet_logger());
    pdf->setSuppressWarnings(true);
    try {
      load(*pdf, bytes);
      lean.emplace(*pdf, bytes);
      if (auto ids = lean_page_ids(*pdf, *lean)) {
        page_ids = std::move(*ids);
        lean_pages = true;
      } else {
        for (auto& page : pdf->getAllPages()) page_ids.push_back(page.getObjGen());
      }
    } catch (const std::runtime_error& e) {
      // The reader's own error (damaged file, unreadable, not a PDF); anything else is a fault.
      load_error = e.what();
    }
  });
  if (fault || load_error) {
    run.failures.push_back({0, fault ? "load: panic: " + *fault : "load: " + *load_error});
    return run;
  }
  // A repair that changed the document changed qpdf's own objects: the pages are then read from those.
  bool changed = true;
  if (const auto nfault = guarded([&] {
        changed = repair_predefined_cmap_fonts(*pdf, page_ids, lean_pages ? &*lean : nullptr);
      })) {
    changed = true;
    run.failures.push_back({0, "normalize: panic: " + *nfault});
  }
  const std::vector<QPDFObjGen>& pages = page_ids;
  run.page_count = pages.size();

  PdfTextSink sink;
  sink.limit = limit >= 43 ? limit - kTruncationMarker.size() : limit;
  sink.probe = probe;
  PageTextCache cache;
  if (lean_pages && !changed) {
    cache.lean = &*lean;
    cache.document = pdf.get();
  }
  for (std::size_t i = 0; i < pages.size() && i < kPdfPageCap; ++i) {
    const auto number = static_cast<std::uint32_t>(i + 1);
    Status rendered;
    const auto rfault = guarded([&] {
      std::optional<QPDFObjectHandle> page;
      if (cache.lean != nullptr) page = cache.lean->copy(pages[i], *pdf);
      if (!page) page = pdf->getObject(pages[i]);
      rendered = render_page_text(*pdf, *page, pages[i], sink, cache);
    });
    if (sink.stopped) break;
    if (rfault) {
      run.failures.push_back({number, "panic: " + *rfault});
    } else if (!rendered) {
      run.failures.push_back({number, rendered.error()});
    }
    if (!probe && !check_pdf_text_limit(sink, kPageSeparator)) break;
  }

  if (probe) {
    if (sink.stopped) run.text = std::string(kProbeResult);
    return run;
  }
  const std::size_t left = limit > sink.buffer.size() ? limit - sink.buffer.size() : 0;
  if (!sink.buffer.empty() && (pages.size() > kPdfPageCap || sink.stopped) && left > 41) {
    sink.buffer += kTruncationMarker;
  }
  if (base::is_valid_utf8(sink.buffer) && !base::is_blank(sink.buffer)) run.text = std::move(sink.buffer);
  return run;
}

}  // namespace

PdfExtraction run_pdf_extraction(const std::filesystem::path& path, std::size_t limit, bool probe) {
  // The whole file is read first: the parser then seeks in memory instead of in the file.
  return run(
      [&](QPDF& pdf, std::string& bytes) {
        std::FILE* file = std::fopen(path.c_str(), "rbe");
        if (file == nullptr) throw std::runtime_error(std::strerror(errno));
        std::error_code size_error;
        const auto size = std::filesystem::file_size(path, size_error);
        if (!size_error) bytes.reserve(size);
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
        const bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (failed) throw std::runtime_error("read error");
        pdf.processMemoryFile("document.pdf", bytes.data(), bytes.size());
      },
      limit, probe);
}

PdfExtraction run_pdf_extraction_from_memory(std::string_view bytes, std::size_t limit, bool probe) {
  return run(
      [&](QPDF& pdf, std::string& held) {
        held.assign(bytes);
        pdf.processMemoryFile("document.pdf", held.data(), held.size());
      },
      limit, probe);
}

std::optional<std::string> extract_pdf_text(const std::filesystem::path& path, std::size_t limit, bool probe) {
  PdfExtraction run = run_pdf_extraction(path, limit, probe);
  if (probe && run.text) return run.text;  // a find returns without a report
  report_pdf_page_failures(run.page_count, run.failures, !probe && run.text.has_value());
  return std::move(run.text);
}

}  // namespace tolvek::pdf_text
