// Extraction speed (pages per second) and text agreement with poppler's pdftotext on a small
// corpus: the built CJK and form documents of the fuzz corpus, the PDF manuals that Debian's
// documentation packages install (those that are present) and documents made at start-up by other
// producers (make_corpus.py). pdftotext serves only as the
// reference here; agreement is the overlap of the two texts' word multisets (Dice coefficient).
//
// Each file is read by both programs as whole processes, the way the application starts its worker
// (fork, limits, exec of the built tolvek, start byte, output read to the end) and pdftotext through
// the same spawn, without a shell, taking turns (ours, pdftotext, ours, ...) kFileRuns times: the
// counters give each one's median wall and processor time and the pairwise ratio (ours over
// pdftotext) as min, median and max. "extract/<file>" also times our extraction in this process.
// Those whole-process runs belong to the benchmark run (the file's own benchmark, or the corpus
// summary when it comes first), not to the benchmarks' registration, which only reads the files: a
// filtered run or a listing of the benchmarks times nothing it does not show.
//
// "worker_start": the program's own PDF text worker started as the application starts it (fork,
// limits, exec of the built tolvek, start byte, output read to the end) on an empty file (the worker's
// start, spawn to exit) and on a one-page document (end to end), beside pdftotext run through the
// same spawn on the same files; medians of kStartRuns runs, the two programs taking turns.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf_text/extract.hpp"
#include "pdf_text/quiet_faults.hpp"
#include "pdf_text/worker_protocol.hpp"
#include "pdf_text/worker_spawn.hpp"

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

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kStartRuns = 11;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double children_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Timing {
  std::vector<double> wall, cpu;
};

// One spawned run: its wall time and the child's processor time (user and system, which a busy
// machine stretches far less than the wall time), and its output when it exited with `want_code`.
void timed_run(const tolvek::pdf_text::WorkerCommand& command, int want_code, Timing& timing, std::string& output,
               bool& ok) {
  const double cpu_before = children_cpu_ms();
  const auto start = Clock::now();
  auto run = tolvek::pdf_text::spawn_pdf_text_worker(command, tolvek::pdf_text::kWorkerStdoutCap);
  timing.wall.push_back(ms_since(start));
  timing.cpu.push_back(children_cpu_ms() - cpu_before);
  ok = ok && run && run->exited && run->exit_code == want_code;
  if (run) output = std::move(run->stdout_bytes);
}

// Whole-process figures of one file: medians of each program's runs and the spread of the pairwise
// wall-time ratio (ours over pdftotext).
struct ProcessFigures {
  double ours_ms = 0, ours_cpu_ms = 0, pdftotext_ms = 0, pdftotext_cpu_ms = 0;
  double ratio_min = 0, ratio_median = 0, ratio_max = 0;
};

// What both programs made of one file, timed when a benchmark run first needs it.
struct Measured {
  bool reference_failed = false;  // pdftotext could not read it (or is not installed)
  bool reference_has_text = false;
  double agreement = 0;
  ProcessFigures process;
};

struct Document {
  std::string name;
  std::string bytes;
  std::optional<Measured> measured;
};

constexpr int kFileRuns = 5;

std::string worker_program() {
  // TOLVEK_BENCH_WORKER_PROGRAM times another build of the program instead (an earlier one, say).
  const char* other = std::getenv("TOLVEK_BENCH_WORKER_PROGRAM");
  return other && *other ? other : TOLVEK_BENCH_PROGRAM;
}

// Reads `file` with both programs kFileRuns times in turn; the texts of the last runs are kept. A
// failed spawn or an unexpected exit status leaves `ok` false.
ProcessFigures time_processes(const std::filesystem::path& file, std::string& ours, std::string& reference, bool& ok) {
  const tolvek::pdf_text::WorkerCommand worker{worker_program(),
                                               {std::string(tolvek::pdf_text::kPdfWorkerFlag), "extract", file.native()}};
  // The same pages as ours: the first 512.
  const tolvek::pdf_text::WorkerCommand pdftotext{"/usr/bin/pdftotext", {"-q", "-l", "512", "-enc", "UTF-8", file.native(), "-"}};
  Timing a, b;
  for (int i = 0; i < kFileRuns; ++i) {
    // Our worker exits 1 on a document without text; pdftotext reads those as empty text.
    bool ours_ok = true, theirs_ok = true;
    timed_run(worker, 0, a, ours, ours_ok);
    if (!ours_ok) ours.clear();
    timed_run(pdftotext, 0, b, reference, theirs_ok);
    ok = ok && theirs_ok;
  }
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.wall.size() && i < b.wall.size(); ++i) {
    if (b.wall[i] > 0) ratios.push_back(a.wall[i] / b.wall[i]);
  }
  ProcessFigures f;
  f.ours_ms = median(a.wall);
  f.ours_cpu_ms = median(a.cpu);
  f.pdftotext_ms = median(b.wall);
  f.pdftotext_cpu_ms = median(b.cpu);
  if (!ratios.empty()) {
    f.ratio_min = *std::min_element(ratios.begin(), ratios.end());
    f.ratio_max = *std::max_element(ratios.begin(), ratios.end());
    f.ratio_median = median(ratios);
  }
  return f;
}

std::vector<std::filesystem::path> debian_documents() {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const char* folder : {"/usr/share/doc/shared-mime-info", "/usr/share/R/doc/manual"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  paths.insert(paths.end(), std::initializer_list<std::filesystem::path>{
      std::filesystem::path(TOLVEK_PDF_CORPUS_DIR) / "cjk.pdf",
      std::filesystem::path(TOLVEK_PDF_CORPUS_DIR) / "form_and_damaged.pdf",
      "/usr/share/doc/gnuplot/gnuplot.pdf",
      "/usr/share/doc/libtasn1-doc/libtasn1.pdf",
      "/usr/share/doc/bzip2/manual.pdf.gz",
      "/usr/share/doc/fontconfig/fontconfig-user.pdf.gz",
      "/usr/share/doc/zlib1g-dev/crc-doc.1.0.pdf.gz",
      "/usr/share/doc/gnucobol3/gnucobol.pdf.gz",
      "/usr/share/doc/nettle-dev/nettle.pdf.gz",
      "/usr/share/doc/valgrind/valgrind_manual.pdf.gz",
  });
  return paths;
}

// Documents made here by other producers (cairo, ReportLab, groff and Ghostscript, qpdf) and CJK
// documents whose fonts have no ToUnicode map.
std::vector<std::filesystem::path> generated_documents(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  read_command("/usr/bin/python3 " + quote(TOLVEK_PDF_BENCH_DIR "/make_corpus.py") + " " + quote(folder.native()) +
               " 2>&1");
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The files of the corpus, read (not yet timed): registering the benchmarks needs only their names.
std::vector<Document> corpus() {
  const auto generated = std::filesystem::temp_directory_path() / ("pdf_text_bench_corpus_" + std::to_string(::getpid()));
  std::vector<std::filesystem::path> paths = debian_documents();
  for (auto& p : generated_documents(generated)) paths.push_back(std::move(p));
  std::vector<Document> docs;
  for (const auto& p : paths) {
    if (!std::filesystem::exists(p)) continue;
    docs.push_back(Document{p.filename().string(), read_file(p), std::nullopt});
  }
  std::filesystem::remove_all(generated);
  return docs;
}

// Times both programs on the document and compares their texts, once per document and run of the
// benchmark program.
const Measured& measure(Document& doc) {
  if (doc.measured) return *doc.measured;
  const auto folder = std::filesystem::temp_directory_path() / ("pdf_text_bench_run_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto tmp = folder / "reference.pdf";
  { std::ofstream(tmp, std::ios::binary) << doc.bytes; }
  std::string ours, reference;
  bool ok = true;
  Measured m;
  m.process = time_processes(tmp, ours, reference, ok);
  std::filesystem::remove_all(folder);
  m.reference_failed = !ok;
  if (ok) {
    m.agreement = agreement(ours, reference);
    // An empty folder name counts as none (it would name the root folder).
    if (const char* dump = std::getenv("TOLVEK_PDF_BENCH_DUMP"); dump != nullptr && *dump != '\0') {
      std::ofstream(std::string(dump) + "/" + doc.name + ".ours.txt") << ours;
      std::ofstream(std::string(dump) + "/" + doc.name + ".pdftotext.txt") << reference;
    }
    m.reference_has_text = reference.find_first_not_of(" \n\f") != std::string::npos;
  }
  doc.measured = m;
  return *doc.measured;
}

void extract(benchmark::State& state, Document* doc) {
  const Measured& m = measure(*doc);
  if (m.reference_failed) {
    state.SkipWithError("pdftotext failed on this file (is it installed?)");
    return;
  }
  if (!m.reference_has_text) {
    state.SkipWithError("pdftotext reads no text in this file");
    return;
  }
  std::uint64_t pages = 0;
  for (auto _ : state) {
    auto run = run_pdf_extraction_from_memory(doc->bytes, tolvek::pdf_text::kPdfTextLimit, false);
    benchmark::DoNotOptimize(run.text);
    pages += std::min<std::uint64_t>(run.page_count, tolvek::pdf_text::kPdfPageCap);
  }
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["agreement"] = m.agreement;
  const ProcessFigures& f = m.process;
  state.counters["process_ms"] = f.ours_ms;
  state.counters["process_cpu_ms"] = f.ours_cpu_ms;
  state.counters["pdftotext_ms"] = f.pdftotext_ms;
  state.counters["pdftotext_cpu_ms"] = f.pdftotext_cpu_ms;
  state.counters["ratio_min"] = f.ratio_min;
  state.counters["ratio_median"] = f.ratio_median;
  state.counters["ratio_max"] = f.ratio_max;
}

std::vector<Document>& documents() {
  static std::vector<Document> docs = corpus();
  return docs;
}

// The corpus in one line: lowest and median agreement, the sums of the per-file median process times
// of both programs, and the lowest, median and highest of the per-file median ratios.
void summary(benchmark::State& state) {
  std::vector<double> agreements, ratios;
  double ours = 0, reference = 0;
  for (auto& d : documents()) {
    const Measured& m = measure(d);
    if (m.reference_failed || !m.reference_has_text) continue;
    agreements.push_back(m.agreement);
    ratios.push_back(m.process.ratio_median);
    ours += m.process.ours_ms;
    reference += m.process.pdftotext_ms;
  }
  std::sort(agreements.begin(), agreements.end());
  std::sort(ratios.begin(), ratios.end());
  for (auto _ : state) benchmark::DoNotOptimize(agreements.data());
  if (agreements.empty()) return;
  state.counters["files"] = static_cast<double>(agreements.size());
  state.counters["min_agreement"] = agreements.front();
  state.counters["median_agreement"] = agreements.size() % 2 == 1
                                           ? agreements[agreements.size() / 2]
                                           : (agreements[agreements.size() / 2 - 1] + agreements[agreements.size() / 2]) / 2;
  state.counters["ours_total_ms"] = ours;
  state.counters["pdftotext_total_ms"] = reference;
  state.counters["file_ratio_min"] = ratios.front();
  state.counters["file_ratio_median"] = median(ratios);
  state.counters["file_ratio_max"] = ratios.back();
}

// A one-page document with one line of Helvetica text, its cross-reference table at exact offsets.
std::string one_page_pdf() {
  const std::string stream = "BT /F1 12 Tf 72 720 Td (One page of text for the worker) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

void worker_start(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("pdf_text_bench_start_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path empty = folder / "empty.pdf", page = folder / "one-page.pdf";
  { std::ofstream(empty, std::ios::binary); }
  { std::ofstream(page, std::ios::binary) << one_page_pdf(); }
  const std::string program = worker_program();
  const std::string flag(tolvek::pdf_text::kPdfWorkerFlag);
  const std::string reference = "/usr/bin/pdftotext";
  Timing worker_empty, reference_empty, worker_page, reference_page;
  bool ok = true;
  std::string ours, theirs, ignored;
  for (auto _ : state) {
    for (int i = 0; i < kStartRuns; ++i) {
      // Both fail on the empty file: it is no PDF.
      timed_run({program, {flag, "extract", empty.native()}}, 1, worker_empty, ignored, ok);
      timed_run({reference, {"-q", "-enc", "UTF-8", empty.native(), "-"}}, 1, reference_empty, ignored, ok);
      timed_run({program, {flag, "extract", page.native()}}, 0, worker_page, ours, ok);
      timed_run({reference, {"-q", "-enc", "UTF-8", page.native(), "-"}}, 0, reference_page, theirs, ok);
    }
  }
  fs::remove_all(folder);
  const std::string words = "One page of text for the worker";
  if (!ok || ours.find(words) == std::string::npos || theirs.find(words) == std::string::npos) {
    state.SkipWithError("a run failed or read other text (is the program built and pdftotext installed?)");
    return;
  }
  state.counters["runs"] = kStartRuns;
  const std::pair<const char*, const Timing*> timings[] = {{"worker_empty", &worker_empty},
                                                            {"pdftotext_empty", &reference_empty},
                                                            {"worker_one_page", &worker_page},
                                                            {"pdftotext_one_page", &reference_page}};
  for (const auto& [name, timing] : timings) {
    state.counters[std::string(name) + "_ms"] = median(timing->wall);
    state.counters[std::string(name) + "_cpu_ms"] = median(timing->cpu);
  }
  state.counters["one_page_ratio"] = median(worker_page.wall) / median(reference_page.wall);
}

const bool registered = [] {
  benchmark::RegisterBenchmark("worker_start", worker_start)->Iterations(1)->Unit(benchmark::kMillisecond);
  tolvek::pdf_text::silence_pdf_library_output();
  for (auto& d : documents()) {
    benchmark::RegisterBenchmark(("extract/" + d.name).c_str(), extract, &d)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("corpus", summary)->Iterations(1);
  return true;
}();

}  // namespace
