// Real worker processes (through the worker check in a main like the application's) and the
// parent's launch, judgement, retry and diagnostics against fake workers.
#include <gtest/gtest.h>

#include "support/paths.hpp"

#include <fmt/format.h>

#include <chrono>
#include <fstream>

#include "pdf_text/extract.hpp"
#include "pdf_text/pdf_fixtures.hpp"
#include "pdf_text/recorded_diagnostics.hpp"
#include "pdf_text/worker_flags.hpp"
#include "pdf_text/worker_run.hpp"
#include "pdf_text/worker_spawn.hpp"
#include "support/process.hpp"


// The helper programs are built beside this test (paths from the build root keep absolute paths off
// the compiler's command line, so that the compile cache serves every clone).
static std::string worker_host_path() { return tolvek::test::build_dir() + "/tests/pdf_text/pdf_text_worker_host"; }
static std::string fake_worker_path() { return tolvek::test::build_dir() + "/tests/pdf_text/pdf_text_fake_worker"; }

namespace tolvek::pdf_text {
namespace {

using test::DiagnosticField;
using test::PdfBuilder;
using test::text_line;

using Diagnostics = test::RecordedDiagnostics;

// Files from the builders below go into dir_, which is new for each test and removed after it.
// host() runs the real worker program; fake() runs a program that takes a script file where the
// document path would stand and acts it out line by line.
class PdfWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::temp_dir("worker");
    // The switch is set through a free function and outlives the fixture. Setting it here means a
    // test that turned it off and then stopped at a failed ASSERT does not leave the next test
    // without workers.
    detail::set_pdf_worker_available(true);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path good_pdf() {
    PdfBuilder b;
    b.add_page(text_line("(Hello worker)"), PdfBuilder::resources({{"F1", b.helvetica()}}));
    return b.write(dir_, "good.pdf");
  }
  // Five pages, of which the third is damaged. Extraction is expected to go on past it: pages 1,
  // 2, 4 and 5 each give "page" and a blank line, and page 3 leaves just its two line ends in the
  // text.
  std::filesystem::path broken_page_pdf() {
    PdfBuilder b;
    auto res = PdfBuilder::resources({{"F1", b.helvetica()}});
    for (int i = 1; i <= 5; ++i) {
      if (i == 3) {
        b.add_damaged_page(res);
      } else {
        b.add_page(text_line("(page)"), res);
      }
    }
    return b.write(dir_, "broken.pdf");
  }
  std::filesystem::path not_pdf() {
    const auto p = dir_ / "plain.pdf";
    std::ofstream(p) << "just text";
    return p;
  }
  std::filesystem::path scanned_pdf() {
    PdfBuilder b;
    // The page strokes a line and has no text operators or fonts, so it loads and reads without a
    // failure but yields no text. That separates "no text" from "unreadable", which not_pdf()
    // covers.
    b.add_page("0 0 m 10 10 l S\n", QPDFObjectHandle::newNull());
    return b.write(dir_, "scan.pdf");
  }
  // The counter gives each script its own file name, so a test can write several without one
  // replacing another.
  std::filesystem::path script(const std::string& text) {
    const auto p = dir_ / fmt::format("script{}", scripts_++);
    std::ofstream(p) << text;
    return p;
  }
  static PdfWorkerSettings host() { return {worker_host_path(), {}}; }
  // Only the deadline can be varied; the memory limit stays at the normal one.
  static PdfWorkerSettings fake(std::chrono::milliseconds deadline = kWorkerDeadline) {
    return {fake_worker_path(), {deadline, kWorkerMemoryLimit}};
  }

  std::filesystem::path dir_;
  int scripts_ = 0;
};

// Exit codes tell the outcomes apart: 0 is success, 1 is a document without usable text, 2 is a
// call the worker refuses, and 99 comes from the host's main when the worker flag is absent.
// Refused calls print nothing on either stream.
TEST_F(PdfWorkerTest, WorkerProcessExitCodesOutputAndReportLine) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string out;
    std::string err;
  };
  const std::string flag(kPdfWorkerFlag);
  // The mode must match exactly, so "Extract" is refused, and a path is required, but further
  // arguments are ignored. The worker waits for one byte on standard input before it starts: "x"
  // serves as well as "1", while closed, empty input ends in exit code 2. A damaged page still
  // leaves exit code 0 and adds a JSON line on standard error; a file that cannot be loaded gives
  // the same kind of line with exit code 1.
  const std::vector<Case> cases = {
      {{flag}, "1", 2, "", ""},
      {{flag, "Extract", good_pdf().native()}, "1", 2, "", ""},
      {{flag, "extract"}, "1", 2, "", ""},
      {{flag, "extract", good_pdf().native()}, "", 2, "", ""},  // no start byte
      {{flag, "extract", good_pdf().native()}, "x", 0, "Hello worker\n\n", ""},
      {{flag, "extract", good_pdf().native(), "ignored", "too"}, "1", 0, "Hello worker\n\n", ""},
      {{flag, "probe", good_pdf().native()}, "1", 0, "", ""},
      {{flag, "probe", scanned_pdf().native()}, "1", 1, "", ""},
      {{flag, "extract", broken_page_pdf().native()}, "1", 0, "page\n\npage\n\n\n\npage\n\npage\n\n",
       "{\"pages\":5,\"failedPages\":1,\"extracted\":true,\"firstFailure\":\"page_error\"}\n"},
      {{flag, "extract", not_pdf().native()}, "1", 1, "",
       "{\"pages\":0,\"failedPages\":1,\"extracted\":false,\"firstFailure\":\"load_error\"}\n"},
      {{flag, "probe", not_pdf().native()}, "1", 1, "",
       "{\"pages\":0,\"failedPages\":1,\"extracted\":false,\"firstFailure\":\"load_error\"}\n"},
      {{"--other"}, "", 99, "", ""},
      {{}, "", 99, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {worker_host_path()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = tolvek::test::run_process(argv, c.input);
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.exit_code, c.code) << what;
    EXPECT_EQ(r.out, c.out) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST_F(PdfWorkerTest, EntryPointsThroughRealWorkers) {
  // Collects the diagnostics reported from here on, so it has to exist before the first call.
  Diagnostics diags;
  EXPECT_EQ(pdf_text_for_prompt(good_pdf(), host()), "Hello worker\n\n");
  EXPECT_EQ(probe_pdf_text(good_pdf(), host()), true);
  EXPECT_EQ(probe_pdf_text(scanned_pdf(), host()), false);
  // The scanned document is included here: finding no text is an ordinary answer and reports
  // nothing.
  EXPECT_TRUE(diags.events().empty());

  // One bad page costs its own text and a single report; the other four pages still reach the
  // prompt.
  EXPECT_EQ(pdf_text_for_prompt(broken_page_pdf(), host()), "page\n\npage\n\n\n\npage\n\npage\n\n");
  ASSERT_EQ(diags.events().size(), 1u);
  EXPECT_EQ(diags.events()[0].message, "Could not extract text from some PDF pages");
  EXPECT_EQ(diags.events()[0].fields, (std::vector<DiagnosticField>{{"pages", std::uint64_t{5}},
                                                                  {"failedPages", std::uint64_t{1}},
                                                                  {"extracted", true},
                                                                  {"firstFailure", std::string("page_error")}}));
  // Cleared so that the count below covers just the two runs on the unreadable file.
  diags.events().clear();
  EXPECT_EQ(pdf_text_for_prompt(not_pdf(), host()), std::nullopt);
  EXPECT_EQ(probe_pdf_text(not_pdf(), host()), false);
  ASSERT_EQ(diags.events().size(), 2u);  // one page-failure report per run, and no worker failure
  for (const auto& e : diags.events()) EXPECT_EQ(e.message, "Could not extract text from some PDF pages");
}

// Each script makes the worker end in a certain way, and the parent has to turn exit code, output
// size and standard error into an outcome plus diagnostics.
TEST_F(PdfWorkerTest, ParentJudgesFakeWorkers) {
  using Kind = PdfWorkerOutcome::Kind;
  struct Case {
    std::string script;
    Kind kind;
    std::size_t text_size;
    std::vector<std::string> messages;
    std::string reason;
  };
  // The output limit is 4194304 bytes (4 × 1024 × 1024): exactly that much is accepted, one byte
  // more fails and no text is kept. Exit code 1 fails without a message, while other non-zero
  // codes are reported in hexadecimal; the crash shows as 0x8b, which is 139 or 128 + 11. Of the
  // four standard error lines in the noisy case, the cut-off one, the noise and the one with just
  // a page count are passed over, and the extra "secret" key of the remaining one does not reach
  // the diagnostics.
  const std::vector<Case> cases = {
      {"stdout 4194304\n", Kind::Text, 4194304, {}, ""},
      {"stdout 4194305\n", Kind::Failed, 0, {"PDF text worker failed"}, "output over limit"},
      {"stdout 9000000\n", Kind::Failed, 0, {"PDF text worker failed"}, "output over limit"},
      {"stdout 10\nexit 1\n", Kind::Failed, 0, {}, ""},
      {"exit 3\n", Kind::Failed, 0, {"PDF text worker failed"}, "exit code 0x3"},
      {"exit 2\n", Kind::Failed, 0, {"PDF text worker failed"}, "exit code 0x2"},
      {"crash\n", Kind::Failed, 0, {"PDF text worker failed"}, "exit code 0x8b"},
      {"stderr {\"pages\":3,\"fail\nstderr noise\nstderr {\"pages\":3,\"failedPages\":1,\"extracted\":true,"
       "\"firstFailure\":\"page_panic\",\"secret\":\"x\"}\nstderr {\"pages\":4}\nstdout 5\n",
       Kind::Text, 5, {"Could not extract text from some PDF pages"}, ""},
      {"stderr {\"pages\":0,\"failedPages\":1,\"extracted\":false,\"firstFailure\":\"load_error\"}\nexit 7\n",
       Kind::Failed, 0, {"Could not extract text from some PDF pages", "PDF text worker failed"}, "exit code 0x7"},
  };
  for (const auto& c : cases) {
    Diagnostics diags;
    const auto outcome = run_pdf_text_worker(PdfWorkerMode::Extract, script(c.script), fake());
    EXPECT_EQ(outcome.kind, c.kind) << c.script;
    EXPECT_EQ(outcome.text.size(), c.text_size) << c.script;
    // ASSERT rather than EXPECT, because the loop below indexes the events by the expected count.
    ASSERT_EQ(diags.events().size(), c.messages.size()) << c.script;
    for (std::size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(diags.events()[i].message, c.messages[i]);
    // The worker failure is looked up as the last event since a page report, where there is one,
    // comes before it, as in the exit 7 case. "setup" is false because the worker did start.
    if (!c.reason.empty()) {
      EXPECT_EQ(diags.events().back().fields,
                (std::vector<DiagnosticField>{{"mode", std::string("extract")}, {"reason", c.reason}, {"setup", false}}));
    }
    // One message without a reason singles out the noisy standard error case, whose report must
    // carry exactly these four fields.
    if (c.messages.size() == 1 && c.reason.empty()) {
      EXPECT_EQ(diags.events()[0].fields, (std::vector<DiagnosticField>{{"pages", std::uint64_t{3}},
                                                                      {"failedPages", std::uint64_t{1}},
                                                                      {"extracted", true},
                                                                      {"firstFailure", std::string("page_panic")}}));
    }
  }
}

// The worker writes three bytes before it hangs. They do not count as a result: passing the 300 ms
// deadline makes the run Failed, with "timed out" as the reason.
TEST_F(PdfWorkerTest, HungWorkerIsKilledAtTheDeadlineWithoutRetry) {
  Diagnostics diags;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = run_pdf_text_worker(PdfWorkerMode::Probe, script("stdout 3\nhang\n"), fake(std::chrono::milliseconds(300)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.kind, PdfWorkerOutcome::Kind::Failed);
  EXPECT_LT(elapsed, std::chrono::seconds(30));  // one attempt, not a second one
  ASSERT_EQ(diags.events().size(), 1u);
  EXPECT_EQ(diags.events()[0].fields,
            (std::vector<DiagnosticField>{{"mode", std::string("probe")}, {"reason", std::string("timed out")}, {"setup", false}}));
}

// The cap limits what is kept, not what is read. If the parent stopped reading at 100 bytes, the
// worker would block on a full pipe with most of its 6000000 bytes unwritten and never reach its
// second instruction; "tail" on standard error and exit code 0 show that the pipe was drained.
TEST_F(PdfWorkerTest, SpawnReadsAllOutputOfAWorkerThatWritesMoreThanTheCap) {
  auto r = spawn_pdf_text_worker({fake_worker_path(), {"--tolvek-pdf-text-worker", "extract", script("stdout 6000000\nstderr tail\n").native()}},
                                 100);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->stdout_bytes.size(), 100u);
  EXPECT_EQ(r->stderr_bytes, "tail\n");
}

TEST_F(PdfWorkerTest, WorkerRunsUnderTheMemoryLimitAndTakesItsGroupAlong) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // These sanitizers reserve far more address space for their shadow memory than the limit allows,
  // so a limited worker could not run under them.
  GTEST_SKIP() << "sanitized builds run workers without the address-space limit";
#endif
  const auto memory = spawn_pdf_text_worker(
      {fake_worker_path(), {"--tolvek-pdf-text-worker", "extract", script("alloc 64\nalloc 1500\n").native()}}, 100);
  ASSERT_TRUE(memory);
  EXPECT_TRUE(memory->exited);
  EXPECT_EQ(memory->exit_code, 5);  // 64 MiB fine, 1.5 GiB refused by the 1 GiB address-space limit

  // A grandchild holding the pipes open would keep the readers waiting; the run's end kills the
  // whole process group, so the collection returns at once.
  const auto start = std::chrono::steady_clock::now();
  const auto orphan = spawn_pdf_text_worker(
      {fake_worker_path(), {"--tolvek-pdf-text-worker", "extract", script("orphan\nstdout 4\n").native()}}, 100);
  ASSERT_TRUE(orphan);
  EXPECT_TRUE(orphan->exited);
  EXPECT_EQ(orphan->stdout_bytes, "aaaa");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// The shell pipes in the start byte and closes the worker's standard output with >&-. The echo
// belongs to the shell, whose own output is still open, and $? after a pipeline is the status of
// its last command, here the worker.
TEST_F(PdfWorkerTest, WorkerWhoseStandardOutputFailsExitsWithTwo) {
  const auto r = tolvek::test::run_process(
      {"sh", "-c", fmt::format("printf 1 | '{}' --tolvek-pdf-text-worker extract '{}' >&-; echo $?",
                               worker_host_path(), good_pdf().native())});
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(PdfWorkerTest, LaunchThatFailsTwiceIsReaderUnavailableWithOneReport) {
  Diagnostics diags;
  // Nothing creates this file, so the launch itself fails.
  const PdfWorkerSettings missing{(dir_ / "no-such-program").native(), {}};
  // The probe answers with an error and not with false, because false would mean that the document
  // was read and has no text. The prompt side has no such distinction and gives no text.
  EXPECT_EQ(probe_pdf_text(good_pdf(), missing), Result<bool>(fail("DOCUMENT_PDF_READER_UNAVAILABLE")));
  EXPECT_EQ(pdf_text_for_prompt(good_pdf(), missing), std::nullopt);
  // Two events for two calls, so each call reports once. "setup" is true here because no worker
  // ever ran.
  ASSERT_EQ(diags.events().size(), 2u);
  EXPECT_EQ(diags.events()[0].message, "PDF text worker failed");
  EXPECT_EQ(diags.events()[0].fields, (std::vector<DiagnosticField>{{"mode", std::string("probe")},
                                                                  {"reason", std::string("spawn: No such file or directory")},
                                                                  {"setup", true}}));
}

// The settings name a program that does not exist, so an attempt to launch it would show up as a
// worker failure. The empty event list therefore proves that the text came from this process.
TEST_F(PdfWorkerTest, WithoutWorkersTheEntryPointsExtractInProcess) {
  Diagnostics diags;
  detail::set_pdf_worker_available(false);
  const PdfWorkerSettings missing{(dir_ / "no-such-program").native(), {}};
  EXPECT_EQ(run_pdf_text_worker(PdfWorkerMode::Extract, good_pdf(), missing).kind, PdfWorkerOutcome::Kind::WorkersUnavailable);
  EXPECT_EQ(pdf_text_for_prompt(good_pdf(), missing), "Hello worker\n\n");
  EXPECT_EQ(probe_pdf_text(good_pdf(), missing), true);
  EXPECT_TRUE(diags.events().empty());  // nothing was started, nothing failed
  // The in-process path reports unreadable files with the same message as a worker run does.
  EXPECT_EQ(probe_pdf_text(not_pdf(), missing), false);
  ASSERT_EQ(diags.events().size(), 1u);
  EXPECT_EQ(diags.events()[0].message, "Could not extract text from some PDF pages");
  detail::set_pdf_worker_available(true);
}

// A process that has neither workers nor a reader of its own (one that links only the workers' side)
// has no PDF reader: it says so, and takes no document for one without text.
TEST_F(PdfWorkerTest, WithoutWorkersOrAReaderThereIsNoPdfReader) {
  detail::set_pdf_worker_available(false);
  install_in_process_pdf_reader(nullptr);
  const PdfWorkerSettings missing{(dir_ / "no-such-program").native(), {}};
  const Result<bool> probed = probe_pdf_text(good_pdf(), missing);
  const std::optional<std::string> text = pdf_text_for_prompt(good_pdf(), missing);
  // Both process-wide settings are put back before the first check: a failed ASSERT returns at
  // once and would otherwise leave later tests without a reader.
  install_in_process_pdf_reader(&extract_pdf_text);
  detail::set_pdf_worker_available(true);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), kReaderUnavailable);
  EXPECT_EQ(text, std::nullopt);
}

}  // namespace
}  // namespace tolvek::pdf_text
