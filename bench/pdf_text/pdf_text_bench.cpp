// Extraction speed (pages per second) and text agreement with poppler's pdftotext on a small
// corpus: the built CJK and form documents of the fuzz corpus and the PDF manuals that Debian's
// documentation packages install (those that are present). pdftotext serves only as the
// reference here; agreement is the overlap of the two texts' word multisets (Dice coefficient).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_text/extract.hpp"
#include "pdf_text/quiet_faults.hpp"
#include "pdf_text/worker_protocol.hpp"

namespace {

using tolvek::pdf_text::run_pdf_extraction_from_memory;

std::string read_command(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string read_file(const std::filesystem::path& p) {
  if (p.extension() == ".gz") return read_command("zcat " + quote(p.native()));
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, int> words(const std::string& text) {
  std::map<std::string, int> bag;
  std::istringstream in(text);
  for (std::string w; in >> w;) ++bag[w];
  return bag;
}

double agreement(const std::string& ours, const std::string& reference) {
  const auto a = words(ours), b = words(reference);
  long common = 0, total = 0;
  for (const auto& [w, n] : a) {
    total += n;
    if (auto it = b.find(w); it != b.end()) common += std::min(n, it->second);
  }
  for (const auto& [w, n] : b) total += n;
  return total == 0 ? 1.0 : 2.0 * static_cast<double>(common) / static_cast<double>(total);
}

struct Document {
  std::string name;
  std::string bytes;
  double agreement = 0;
};

std::vector<Document> corpus() {
  std::vector<std::filesystem::path> paths;
  // The one PDF that Debian's shared-mime-info package ships.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/doc/shared-mime-info", error)) {
    if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
  }
  paths.insert(paths.end(), std::initializer_list<std::filesystem::path>{
      std::filesystem::path(TOLVEK_PDF_CORPUS_DIR) / "cjk.pdf",
      std::filesystem::path(TOLVEK_PDF_CORPUS_DIR) / "form_and_damaged.pdf",
      "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
      "/usr/share/doc/bzip2/manual.pdf.gz",
      "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
      "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
      "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
      "/usr/share/doc/nettle-dev/nettle.pdf.gz",
      "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
  });
  std::vector<Document> docs;
  const auto tmp = std::filesystem::temp_directory_path() / "pdf_text_bench_ref.pdf";
  for (const auto& p : paths) {
    if (!std::filesystem::exists(p)) continue;
    Document d{p.filename().string(), read_file(p), 0};
    { std::ofstream(tmp, std::ios::binary) << d.bytes; }
    const std::string reference = read_command("pdftotext -enc UTF-8 " + quote(tmp.native()) + " - 2>/dev/null");
    const auto ours = run_pdf_extraction_from_memory(d.bytes, tolvek::pdf_text::kPdfTextLimit, false);
    d.agreement = agreement(ours.text.value_or(""), reference);
    docs.push_back(std::move(d));
  }
  std::filesystem::remove(tmp);
  return docs;
}

void extract(benchmark::State& state, const Document* doc) {
  std::uint64_t pages = 0;
  for (auto _ : state) {
    auto run = run_pdf_extraction_from_memory(doc->bytes, tolvek::pdf_text::kPdfTextLimit, false);
    benchmark::DoNotOptimize(run.text);
    pages += std::min<std::uint64_t>(run.page_count, tolvek::pdf_text::kPdfPageCap);
  }
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["agreement"] = doc->agreement;
}

const std::vector<Document>& documents() {
  static const std::vector<Document> docs = corpus();
  return docs;
}

const bool registered = [] {
  tolvek::pdf_text::silence_pdf_library_output();
  for (const auto& d : documents()) {
    benchmark::RegisterBenchmark(("extract/" + d.name).c_str(), extract, &d)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
