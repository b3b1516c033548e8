// Every program that links the PDF text library reads PDF text in its own process where it cannot
// start workers (see worker_run.hpp). This file is no member of the library's archive, where nothing
// would pull it in: its object goes onto the link line of every program that links the library.
#include "pdf_text/extract.hpp"
#include "pdf_text/worker_run.hpp"

namespace {

[[maybe_unused]] const bool installed = [] {
  tolvek::pdf_text::install_in_process_pdf_reader(&tolvek::pdf_text::extract_pdf_text);
  return true;
}();

}  // namespace
