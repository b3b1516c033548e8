// The entry of the application library (libtolvek-app.so), which the program's main loads once it
// knows the process is not a PDF text worker.
#include "app/startup/run.hpp"
#include "pdf_text/worker_entry.hpp"

extern "C" [[gnu::visibility("default")]] int tolvek_run_application(int argc, char** argv) {
  // The executable made the worker check in its own copy of the PDF text library; this library's
  // copy, the one the application's documents use, is told here that workers may be started.
  if (auto code = tolvek::pdf_text::run_pdf_text_worker_if_requested(argc, argv)) return *code;
  return tolvek::app::run(argc, argv);
}
