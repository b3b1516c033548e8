/*
 * Routes a diagnostic event either to an installed observer or, when there is none, to standard
 * error as a single formatted line. One mutex guards the observer slot for both installing and
 * calling.
 */
#include "pdf_text/detail/diagnostic.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <mutex>

namespace tolvek::pdf_text::detail {
namespace {

std::mutex& observer_mutex() {
  static std::mutex m;
  return m;
}

DiagnosticObserver& observer() {
  static DiagnosticObserver o;
  return o;
}

std::string field_text(const DiagnosticField& f) {
  if (const auto* n = std::get_if<std::uint64_t>(&f.value)) return fmt::format("{}={}", f.name, *n);
  if (const auto* b = std::get_if<bool>(&f.value)) return fmt::format("{}={}", f.name, *b);
  return fmt::format("{}=\"{}\"", f.name, std::get<std::string>(f.value));
}

}  // namespace

void record_pdf_diagnostic(std::string_view message, std::vector<DiagnosticField> fields) {
  DiagnosticEvent event{std::string(message), std::move(fields)};
  {
    // Held while the observer runs, so an observer must not call back into this function or the
    // setter: the mutex is not recursive. The standard error path runs after the lock is released.
    std::lock_guard lock(observer_mutex());
    if (observer()) {
      observer()(event);
      return;
    }
  }
  std::string line = fmt::format("[error] pdf_text: {}", event.message);
  for (const auto& f : event.fields) line += fmt::format(" {}", field_text(f));
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

void set_pdf_diagnostic_observer(DiagnosticObserver o) {
  std::lock_guard lock(observer_mutex());
  observer() = std::move(o);
}

}  // namespace tolvek::pdf_text::detail
