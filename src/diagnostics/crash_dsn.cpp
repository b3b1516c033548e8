/*
 * Splits a configured report address into scheme, key, host and project, and formats the endpoint
 * and authentication header from those parts. parse_crash_dsn accepts a part only when it is
 * non-empty and made of allowed characters, so the formatting methods insert the parts without any
 * escaping.
 */
#include "diagnostics/crash_dsn.hpp"

#include <fmt/format.h>

namespace tolvek::diagnostics {
namespace {

// Empty text is refused, which is how a missing key, host or project makes the whole address
// invalid.
bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (char c : text)
    if (!accept(c)) return false;
  return true;
}

bool key_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool host_char(char c) { return key_char(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'; }

}  // namespace

std::string CrashDsn::envelope_url() const { return fmt::format("{}://{}/api/{}/envelope/", scheme, host, project); }

std::string CrashDsn::auth_header(std::string_view client) const {
  return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client={}", public_key, client);
}

std::optional<CrashDsn> parse_crash_dsn(std::string_view text) {
  CrashDsn dsn;
  dsn.text = std::string(text);
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t at = rest.find('@');
  const std::size_t slash = rest.find('/');
  // An "@" after the first slash belongs to the path, not to a user part, so it does not count.
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
  // Only the public key belongs in the address; a "key:secret" user part is refused.
  const std::string_view key = rest.substr(0, at);
  // In "k1@h:80/7" the "@" is at 2 and the slash at 7, so the host is the 4 characters from 3,
  // "h:80".
  const std::string_view host = rest.substr(at + 1, slash - at - 1);
  std::string_view project = rest.substr(slash + 1);
  // Just one trailing slash is forgiven: "7/" becomes "7", while "7//" keeps a slash and fails the
  // digit check.
  if (!project.empty() && project.back() == '/') project.remove_suffix(1);
  if (!all_of(key, key_char) || !all_of(host, host_char) || !all_of(project, digit)) return std::nullopt;
  dsn.public_key = std::string(key);
  dsn.host = std::string(host);
  dsn.project = std::string(project);
  return dsn;
}

}  // namespace tolvek::diagnostics
