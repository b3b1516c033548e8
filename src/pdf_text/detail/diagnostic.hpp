#pragma once
// The one place where the PDF code records a diagnostic event (target "pdf_text", error level).
// It stays a private detail until the shared diagnostics log is available; then only this
// function's body changes.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvek::pdf_text::detail {

struct DiagnosticField {
  std::string name;
  std::variant<std::uint64_t, bool, std::string> value;
  bool operator==(const DiagnosticField&) const = default;
};

struct DiagnosticEvent {
  std::string message;
  std::vector<DiagnosticField> fields;
};

// Records one error-level diagnostic with the target "pdf_text".
void record_pdf_diagnostic(std::string_view message, std::vector<DiagnosticField> fields);

// Tests observe the events through this hook; while it is set, events go only to it.
using DiagnosticObserver = std::function<void(const DiagnosticEvent&)>;
void set_pdf_diagnostic_observer(DiagnosticObserver observer);

}  // namespace tolvek::pdf_text::detail
