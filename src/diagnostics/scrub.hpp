#pragma once
// Scrubbing of everything that leaves the program (reports, breadcrumbs, the standard-error line):
// values under sensitive keys are replaced whole, and credentials and personal paths inside texts are
// replaced by a placeholder or "~".

#include <boost/json/value.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::diagnostics {

// "[Filtered]".
std::string_view filtered_text();

// True when the key, with ASCII A-Z lowered, equals one of the sensitive keys exactly.
bool is_sensitive_key(std::string_view key);

// Secrets this process holds that no text may carry out of it (the user's own provider keys):
// every text that is scrubbed or redacted has them replaced by "[Filtered]" first. Counted: a
// secret remembered twice stays until it is forgotten twice. Texts shorter than
// kShortestKnownSecret are not taken, since replacing them would garble ordinary words.
inline constexpr std::size_t kShortestKnownSecret = 8;
void remember_secret(std::string_view secret);
void forget_secret(std::string_view secret);

// The secrets known at this moment, for texts scrubbed before some of them were held (a breadcrumb
// recorded before a key was saved): each is replaced by "[Filtered]", longest first. Secrets held
// after the snapshot was taken are not in it. Its copies are wiped when it goes.
class KnownSecretsSnapshot {
 public:
  KnownSecretsSnapshot();
  ~KnownSecretsSnapshot();
  KnownSecretsSnapshot(const KnownSecretsSnapshot&) = delete;
  KnownSecretsSnapshot& operator=(const KnownSecretsSnapshot&) = delete;

  bool empty() const { return secrets_.empty(); }
  void remove_from(std::string& text) const;
  // Every string of the value (not the keys), in place.
  void remove_from(boost::json::value& value) const;

 private:
  std::vector<std::string> secrets_;
};

// An error detail that came from outside (a provider's or the platform's answer, a transport
// message), fit to be shown on the page: the known secrets, the `extra` ones of the request at hand
// and every credential the text rules recognise (bearer tokens, secret key prefixes, JWTs,
// credential query parameters) replaced by "[Filtered]". Paths are left as they are.
std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> extra = {});

// The known secrets, then the text rules in order, with the process's home directory prefix (settled once, on first use,
// from HOME, else USERPROFILE).
std::string scrub_sensitive_text(std::string_view text);

// Scrubs strings, arrays and objects recursively, in place. Keys are never changed.
void scrub_json_value(boost::json::value& value);

// The home directory prefix rule applied to given variable values (each absent when unset): trailing
// "/" and "\" removed, used only when more than 3 bytes remain. HOME wins over USERPROFILE.
std::optional<std::string> home_directory_prefix_from(std::optional<std::string_view> home,
                                                      std::optional<std::string_view> user_profile);

// The process's prefix, as scrub_sensitive_text uses it.
const std::optional<std::string>& home_directory_prefix();

// The same text rules with an explicit home directory prefix (none skips that rule).
std::string scrub_sensitive_text_with_home(std::string_view text, std::optional<std::string_view> home);

}  // namespace tolvek::diagnostics
