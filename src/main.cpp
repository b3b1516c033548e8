#include "app/startup/run.hpp"
#include "pdf_text/worker_entry.hpp"

int main(int argc, char** argv) {
  // The PDF text worker is this same program started by itself: it must come before anything else.
  if (auto code = tolvek::pdf_text::run_pdf_text_worker_if_requested(argc, argv)) return *code;
  return tolvek::app::run(argc, argv);
}
