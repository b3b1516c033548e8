#pragma once
// The address that crash reports go to: "<scheme>://<public key>@<host>[:<port>]/<project>", and the
// envelope endpoint and authentication header made from it.

#include <optional>
#include <string>
#include <string_view>

namespace tolvek::diagnostics {

struct CrashDsn {
  std::string text;        // as configured
  std::string scheme;      // "https" or "http"
  std::string public_key;  // the user part
  std::string host;        // host, with ":port" when given
  std::string project;     // the decimal project number

  // "<scheme>://<host>/api/<project>/envelope/".
  std::string envelope_url() const;
  // The value of the "X-Sentry-Auth" header.
  std::string auth_header(std::string_view client) const;
};

// Nothing when the text is empty or not of that shape (a secret key part, a path other than one
// project number, or another scheme).
std::optional<CrashDsn> parse_crash_dsn(std::string_view text);

}  // namespace tolvek::diagnostics
