#pragma once
// Crash reports on the wire: the envelope (a header line, then items of a header line and a payload
// each) that carries one event and, for a native crash, its minidump, and the POST that delivers it.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "diagnostics/crash_dsn.hpp"
#include "diagnostics/report_records.hpp"
#include "diagnostics/report_session.hpp"

namespace tolvek::diagnostics {

inline constexpr std::string_view minidump_attachment_name = "tolvek.dmp";

// The event (already scrubbed) as an "event" item, the minidump, when given, as an "attachment" item
// of type "event.minidump", and a session update, when given, as a "session" item.
std::string crash_envelope(const CrashDsn& dsn, const ReportEvent& event, std::optional<std::string_view> minidump,
                           const std::optional<ReportSession>& session = std::nullopt);

// A session update on its own.
std::string session_envelope(const CrashDsn& dsn, const ReportSession& session);

// What became of a post: delivered (2xx), refused for good (any other answer but 429 and 5xx: sent
// again, it would be refused again), or worth another try later (no answer, 429, 5xx).
enum class PostOutcome { delivered, refused, retry_later };
struct PostResult {
  PostOutcome outcome = PostOutcome::retry_later;
  std::string error;  // empty when delivered
};

// Fills the OpenSSL context (an SSL_CTX*) of a report's TLS connection with the authorities to trust
// and answers a CURLcode. The program installs the HTTP library's shared store, parsed once per
// process, before any report is sent; without one, libcurl reads the system's authorities itself for
// every report.
using CrashUploadTrust = int (*)(void* ssl_ctx);
void install_crash_upload_trust(CrashUploadTrust trust);

// POSTs the envelope to the DSN's endpoint, bounded by `timeout` as a whole.
PostResult post_crash_envelope(const CrashDsn& dsn, std::string_view client, const std::string& envelope,
                               std::chrono::milliseconds timeout);

}  // namespace tolvek::diagnostics
