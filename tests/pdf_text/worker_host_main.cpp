// A stand-in for the program's own executable: main does the worker check first, exactly as the
// application's main does, so that tests can launch real worker processes.
#include "pdf_text/worker_entry.hpp"

int main(int argc, char** argv) {
  if (auto code = tolvek::pdf_text::run_pdf_text_worker_if_requested(argc, argv)) return *code;
  return 99;  // not started as a worker
}
