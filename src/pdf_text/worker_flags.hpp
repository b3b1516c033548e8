#pragma once
// The two process-wide marks set once by the worker entry check, before any other thread exists.

namespace tolvek::pdf_text {

// True once the entry check ran in a process that is not itself a worker.
bool pdf_worker_available();
// True in the PDF text worker process.
bool pdf_worker_process();

namespace detail {
void set_pdf_worker_available(bool value);
void set_pdf_worker_process(bool value);
}  // namespace detail

}  // namespace tolvek::pdf_text
