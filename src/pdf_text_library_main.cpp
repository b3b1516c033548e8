// The entry of the PDF text library (libtolvek-pdf-text.so), which the program's main loads when it
// is started as a PDF text worker.
#include "pdf_text/worker_entry.hpp"

extern "C" [[gnu::visibility("default")]] int tolvek_run_pdf_text_worker(int argc, char** argv) {
  if (auto code = tolvek::pdf_text::run_pdf_text_worker_if_requested(argc, argv)) return *code;
  return 2;  // main loads this library for a worker's arguments only
}
