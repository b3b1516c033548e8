// The entry of the application library (libtolvek-app.so), which the program's main loads for every
// start that is not a PDF text worker's.
#include "app/startup/run.hpp"
#include "pdf_text/worker_run.hpp"

extern "C" [[gnu::visibility("default")]] int tolvek_run_application(int argc, char** argv) {
  // The application reads PDF text through workers, each a start of this program.
  tolvek::pdf_text::enable_pdf_text_workers();
  return tolvek::app::run(argc, argv);
}
