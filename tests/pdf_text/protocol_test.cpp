// The worker protocol's pure parts: failure kinds, the report line both ways, the launch
// judgement, modes and exit-code texts.
#include <gtest/gtest.h>

#include "pdf_text/failure_report.hpp"
#include "pdf_text/recorded_diagnostics.hpp"
#include "pdf_text/worker_protocol.hpp"

namespace tolvek::pdf_text {
namespace {

using test::DiagnosticField;

TEST(PdfFailureKind, ChosenFromTheFirstFailureText) {
  // A prefix counts only at the very start and with its space. After "load: " the message decides
  // between error and panic, while "normalize: " is a panic whatever follows. Text with neither
  // prefix is a page panic if it starts with "panic", otherwise a page error.
  const std::pair<const char*, const char*> cases[] = {
      {"load: can't find PDF header", "load_error"},
      {"load: panic: std::bad_alloc", "load_panic"},
      {"load: panicky reader", "load_panic"},  // only the start of the message counts
      {"normalize: panic: boom", "normalize_panic"},
      {"normalize: anything", "normalize_panic"},
      {"panic: vector::_M_range_check", "page_panic"},
      {"panicked", "page_panic"},
      {"pan", "page_error"},
      {"", "page_error"},
      {"render: panic: x", "page_error"},
      {"load:no space", "page_error"},
      {"stream error: load: x", "page_error"},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(first_failure_kind(text), kind) << text;
}

TEST(PdfReportLine, IsCompactJsonInTheFixedKeyOrder) {
  // Compared as raw text, so a changed key order or added space fails here even though the JSON
  // would mean the same.
  EXPECT_EQ(report_json({3, 1, true, "page_error"}),
            R"({"pages":3,"failedPages":1,"extracted":true,"firstFailure":"page_error"})");
  EXPECT_EQ(report_json({0, 1, false, "load_error"}),
            R"({"pages":0,"failedPages":1,"extracted":false,"firstFailure":"load_error"})");
}

TEST(PdfReportLine, ParentTakesTheFirstObjectLineAndOnlyTheKnownKeys) {
  const std::vector<DiagnosticField> full = {
      {"pages", std::uint64_t{5}}, {"failedPages", std::uint64_t{1}}, {"extracted", true}, {"firstFailure", std::string("page_error")}};
  struct Case {
    std::string stderr_text;
    std::optional<std::vector<DiagnosticField>> expected;
  };
  // No object line at all gives nullopt, while an object whose known keys all have unusable values
  // gives an empty list. Bad values are dropped one by one: a negative count, a count in quotes, a
  // number for a boolean, an unknown failure kind. Unknown keys such as "path" are dropped too, so
  // a file path in the worker's output does not get through.
  const Case cases[] = {
      {"", std::nullopt},
      {"warning: something\n[1,2]\n\"text\"\n", std::nullopt},
      {"not json\n{\"pages\":5,\"failedPages\":1,\"extracted\":true,\"firstFailure\":\"page_error\"}\n", full},
      {"{\"pages\":5,\"failedPages\":1,\"extracted\":true,\"firstFailure\":\"page_error\"}\r\n{\"pages\":9}\n", full},
      {"{\"pages\":5,\"fail", std::nullopt},  // cut off by the tail: not an object
      {"{\"pages\":5,\"failedPages\":1,\"extracted\":true,\"firstFailure\":\"page_error\",\"path\":\"/home/x\"}\n", full},
      {"{\"pages\":-1,\"failedPages\":\"1\",\"extracted\":1,\"firstFailure\":\"evil\",\"x\":2}\n",
       std::vector<DiagnosticField>{}},
      {"{\"pages\":2}", std::vector<DiagnosticField>{{"pages", std::uint64_t{2}}}},
      {"\xff\xfe{bad\n{\"firstFailure\":\"load_panic\"}\n",
       std::vector<DiagnosticField>{{"firstFailure", std::string("load_panic")}}},
  };
  for (const auto& c : cases) {
    // Fields are compared as an ordered list, so this checks their order as well as their values.
    EXPECT_EQ(test::fields_of(first_report_object(c.stderr_text)), c.expected) << c.stderr_text;
  }
}

TEST(PdfWorkerMode, ParsesOnlyTheExactLowerCaseWords) {
  EXPECT_EQ(parse_pdf_worker_mode("probe"), PdfWorkerMode::Probe);
  EXPECT_EQ(parse_pdf_worker_mode("extract"), PdfWorkerMode::Extract);
  // There is no trimming, case folding or prefix matching.
  for (const char* bad : {"Extract", "PROBE", "extract ", "", "ext"}) EXPECT_FALSE(parse_pdf_worker_mode(bad)) << bad;
  EXPECT_EQ(pdf_worker_mode_text(PdfWorkerMode::Probe), "probe");
  EXPECT_EQ(pdf_worker_mode_text(PdfWorkerMode::Extract), "extract");
}

TEST(PdfWorkerJudgement, MapsStatusAndOutputToTheRunResult) {
  using Kind = WorkerRunResult::Kind;
  struct Case {
    WorkerOutput output;
    Kind kind;
    std::string failure;
    // Empty means the result must carry no text; 0 means it must carry text that is empty.
    std::optional<std::size_t> text_size;
  };
  // Exit code 0 finishes with the output as text, 1 finishes without text even if something was
  // printed, and other codes fail the run. The limit of 4194304 bytes (4 * 1024 * 1024) is itself
  // allowed. An unfinished run counts as timed out although its code reads 0. Codes print as
  // unsigned 32-bit hex: -1073741819 + 4294967296 = 3221225477, which is 0xc0000005.
  const Case cases[] = {
      {{std::string(4194304, 'a'), true, 0, ""}, Kind::Finished, "", 4194304},
      {{std::string(4194305, 'a'), true, 0, ""}, Kind::RunFailed, "output over limit", std::nullopt},
      {{"", true, 0, ""}, Kind::Finished, "", 0},
      {{"ignored", true, 1, ""}, Kind::Finished, "", std::nullopt},
      {{"", true, 2, ""}, Kind::RunFailed, "exit code 0x2", std::nullopt},
      {{"", true, 139, ""}, Kind::RunFailed, "exit code 0x8b", std::nullopt},
      {{"", true, -1073741819, ""}, Kind::RunFailed, "exit code 0xc0000005", std::nullopt},
      {{"text", false, 0, ""}, Kind::RunFailed, "timed out", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = judge_worker_output(c.output);
    EXPECT_EQ(r.kind, c.kind) << c.failure;
    EXPECT_EQ(r.failure, c.failure);
    EXPECT_EQ(r.text.has_value(), c.text_size.has_value());
    // A failed expectation above does not end the test, so both optionals are checked again before
    // they are read.
    if (r.text && c.text_size) {
      EXPECT_EQ(r.text->size(), *c.text_size);
    }
  }
  EXPECT_EQ(worker_exit_code_text(3), "exit code 0x3");
  EXPECT_EQ(worker_exit_code_text(-1), "exit code 0xffffffff");
}

}  // namespace
}  // namespace tolvek::pdf_text
