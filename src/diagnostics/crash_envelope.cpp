/*
 * Builds the bytes of crash reports and delivers them over HTTP with libcurl. crash_envelope and
 * session_envelope begin with the same kind of header line and append items, each framed by the
 * length of its payload; post_crash_envelope sends the finished bytes and sorts the outcome into
 * delivered, refused or worth a retry. The one piece of shared state is the atomic trust callback,
 * which install_crash_upload_trust sets and each post reads once.
 */
#include "diagnostics/crash_envelope.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/json.hpp>

#include <atomic>
#include <memory>

namespace tolvek::diagnostics {
namespace bj = boost::json;
namespace {

void append_item(std::string& out, bj::object header, std::string_view payload) {
  // The length counts the payload alone, without the newline added after it: "{}" gives 2. It lets
  // a reader find the end of a payload that holds newlines itself, as a binary minidump may.
  header["length"] = payload.size();
  out += bj::serialize(header);
  out += '\n';
  out.append(payload);
  out += '\n';
}

// A null event_id leaves the field out, as for a session update sent without an event.
std::string envelope_header(const CrashDsn& dsn, const std::string* event_id) {
  bj::object header;
  if (event_id) header["event_id"] = *event_id;
  header["dsn"] = dsn.text;
  header["sent_at"] = report_time_text(report_now());
  std::string out = bj::serialize(header);
  out += '\n';
  return out;
}

void append_session(std::string& out, const ReportSession& session) {
  append_item(out, {{"type", "session"}}, bj::serialize(report_session_to_json(session)));
}

PostResult retry_later(std::string error) { return {PostOutcome::retry_later, std::move(error)}; }

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Claims every byte as handled, since libcurl aborts a transfer whose callback reports fewer.
// Without a callback the answer's body would go to standard output.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

std::atomic<CrashUploadTrust> upload_trust{nullptr};

// libcurl hands back the address set with CURLOPT_SSL_CTX_DATA, which points at the trust pointer
// held by post_crash_envelope. Any result but CURLE_OK ends the connection attempt, so the post
// comes out as retry_later.
CURLcode on_report_ssl_context(CURL*, void* ssl_ctx, void* data) {
  return static_cast<CURLcode>((*static_cast<const CrashUploadTrust*>(data))(ssl_ctx));
}

}  // namespace

std::string crash_envelope(const CrashDsn& dsn, const ReportEvent& event, std::optional<std::string_view> minidump,
                           const std::optional<ReportSession>& session) {
  std::string out = envelope_header(dsn, &event.event_id);

  append_item(out, {{"type", "event"}, {"content_type", "application/json"}},
              bj::serialize(report_event_to_json(event)));
  if (minidump) {
    append_item(out,
                {{"type", "attachment"},
                 {"filename", minidump_attachment_name},
                 {"attachment_type", "event.minidump"},
                 {"content_type", "application/x-dmp"}},
                *minidump);
  }
  if (session) append_session(out, *session);
  return out;
}

std::string session_envelope(const CrashDsn& dsn, const ReportSession& session) {
  std::string out = envelope_header(dsn, nullptr);
  append_session(out, session);
  return out;
}

void install_crash_upload_trust(CrashUploadTrust trust) { upload_trust.store(trust); }

PostResult post_crash_envelope(const CrashDsn& dsn, std::string_view client, const std::string& envelope,
                               std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return retry_later("Could not send the crash report: no transfer handle");
  const std::string url = dsn.envelope_url();
  const std::string auth = "X-Sentry-Auth: " + dsn.auth_header(client);
  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/x-sentry-envelope");
  std::unique_ptr<curl_slist, ListDeleter> headers(list);
  // Appending to a non-empty list returns the same head, so the owner made above stays valid; on
  // failure it returns null and leaves the list as it was, still to be freed by that owner.
  if (!list || !curl_slist_append(list, auth.c_str())) return retry_later("Could not send the crash report: out of memory");
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so the envelope has to stay unchanged until the transfer
  // ends. The explicit size on the next line is needed because a minidump can contain zero bytes,
  // at which libcurl would otherwise stop counting.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  // Keeps libcurl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect is not followed: its 3xx status reaches the checks below and counts as refused.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Connecting may take 10 s at most and never more than the whole budget: a timeout of 30000 ms
  // gives 10000, one of 4000 ms gives 4000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<std::int64_t>(timeout.count(), 10000)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard_body);
  // Read for this transfer, so that the callback uses the one it was set up with.
  const CrashUploadTrust trust = upload_trust.load();
  if (trust) {
    // The store replaces what libcurl would otherwise read from the system's files itself.
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_report_ssl_context);
    // The address of a local is enough here, because the transfer runs to its end inside this
    // function.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &trust);
  }
  const CURLcode code = curl_easy_perform(h);
  // Covers failures without a complete answer, such as a timeout or a broken connection. An HTTP
  // error status still gives CURLE_OK and is judged below.
  if (code != CURLE_OK) return retry_later(fmt::format("Could not send the crash report: {}", curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) return {PostOutcome::delivered, {}};
  std::string error = fmt::format("Could not send the crash report: the service answered {}", status);
  // Too many requests and the service's own trouble pass; anything else would be refused again.
  if (status == 429 || (status >= 500 && status <= 599)) return retry_later(std::move(error));
  return {PostOutcome::refused, std::move(error)};
}

}  // namespace tolvek::diagnostics
