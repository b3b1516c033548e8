/*
 * Keeps a per-thread quiet flag, set by QuietScope, that the process-wide terminate handler reads
 * to choose between a silent abort and the earlier handler.
 */
#include "pdf_text/quiet_faults.hpp"

#include <qpdf/QPDFLogger.hh>

#include <cstdlib>
#include <mutex>

#include "base/text.hpp"
#include "base/utf8.hpp"


namespace tolvek::pdf_text {
namespace {

thread_local bool t_quiet = false;
std::terminate_handler g_previous = nullptr;

// A terminate handler must not return, so the abort also backs up a previous handler that does.
[[noreturn]] void quiet_terminate() {
  if (t_quiet || g_previous == nullptr) std::abort();
  g_previous();
  std::abort();
}

}  // namespace

void install_quiet_fault_handler() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = std::set_terminate(quiet_terminate); });
}

void silence_pdf_library_output() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto logger = QPDFLogger::defaultLogger();
    logger->setInfo(logger->discard());
    logger->setWarn(logger->discard());
    logger->setError(logger->discard());
  });
}

std::string fault_message(std::exception_ptr fault) {
  std::string text = "unknown panic";
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    if (e.what() && *e.what()) text = e.what();
  } catch (...) {
  }
  return std::string(base::truncate_scalars(base::utf8_lossy(text), 160));
}

// The old value is saved before the flag is set, so the end of a nested scope leaves the outer one
// quiet.
QuietScope::QuietScope() : saved_(t_quiet) { t_quiet = true; }
QuietScope::~QuietScope() { t_quiet = saved_; }

}  // namespace tolvek::pdf_text
