#include "diagnostics/scrub.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/secure_wipe.hpp"
#include "base/utf8.hpp"
#include "diagnostics/json_strings.hpp"
#include "diagnostics/known_secrets.hpp"
#include "diagnostics/secret_patterns_data.hpp"

namespace tolvek::diagnostics {
namespace {

namespace patterns = secret_patterns;

// Regular-expression metacharacters in the shared lists are escaped; PCRE2 accepts a backslash before
// any non-alphanumeric character.
std::string escaped(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) out += '\\';
    out += c;
  }
  return out;
}

template <typename List>
std::string alternation(const List& items) {
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty()) out += '|';
    out += escaped(item);
  }
  return out;
}

// Credentials: a bearer token, a secret API key, a JWT, or the value of a credential query parameter.
// Only the query alternative has group 1, which keeps "?name=" or "&name=" in front of the placeholder.
std::string bearer_token_pattern() {
  return fmt::format(
      "(?i)Bearer\\s+[\\w.\\-]+"
      "|\\b(?:{})[\\w\\-]+"
      "|\\b(?:{})"
      "|([?&](?:{})=)[^&\\s]+",
      alternation(patterns::secret_key_prefixes), patterns::jwt_pattern,
      alternation(patterns::query_parameter_names));
}

constexpr std::string_view user_path_pattern =
    R"re((?i:\b[a-z]:[\\/](?:users|documents and settings)[\\/][^\\/"'<>:|\r\n]+)|(^|[^\w.\-/~])/(?:Users|home)/[^/\s"'<>:|]+)re";

constexpr std::string_view home_folder_pattern =
    R"re((?i)(~[\\/](?:desktop|documents|downloads|pictures|movies|music|videos|onedrive[^\\/\s"']*|library[\\/]mobile documents|icloud drive)[\\/])[^\s"'<>|]+)re";

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

// One compiled expression with its replacement. The compiled code is read-only after construction
// and shared by all threads; each substitution makes its own match data.
class Rule {
 public:
  Rule(std::string_view pattern, std::string replacement) : replacement_(std::move(replacement)) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr));
    if (!code_) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      // The patterns are constants of this file; a failure here is a programming error.
      fmt::print(stderr, "scrubbing pattern does not compile at {}: {}\n", offset,
                 reinterpret_cast<const char*>(message));
      std::abort();
    }
    pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE);  // optional: falls back to the interpreter
  }

  // Replaces every match; nullopt when the engine fails (the caller then withholds the text).
  std::optional<std::string> apply(std::string_view subject) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr), &pcre2_match_data_free);
    if (!match) return std::nullopt;
    const uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                             PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    std::string out(subject.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      PCRE2_SIZE length = out.size();
      const int rc = pcre2_substitute(
          code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, options,
          match.get(), nullptr, reinterpret_cast<PCRE2_SPTR>(replacement_.data()), replacement_.size(),
          reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
      if (rc >= 0) {
        out.resize(length);
        return out;
      }
      if (rc != PCRE2_ERROR_NOMEMORY) return std::nullopt;
      out.assign(length, '\0');  // the needed length, counted thanks to OVERFLOW_LENGTH
    }
    return std::nullopt;
  }

 private:
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  std::string replacement_;
};

struct TextRules {
  Rule bearer{bearer_token_pattern(), fmt::format("${{1}}{}", patterns::replacement)};
  Rule user_path{user_path_pattern, "${1}~"};
  Rule home_folder{home_folder_pattern, fmt::format("${{1}}{}", patterns::replacement)};
};

// Built at most once; concurrent first users wait for the one that builds (static initialisation).
const TextRules& text_rules() {
  static const TextRules rules;
  return rules;
}

// A byte that can carry on a folder name: ASCII letters and digits, "_", and any byte of a non-ASCII
// character. "." and "-" carry it on only when a name byte follows ("alice.old", "alice-2"); at the
// end of a sentence or before a separator they do not.
bool continues_name(std::string_view text, std::size_t at) {
  auto name_byte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
  };
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  if (name_byte(c)) return true;
  if (c == '.' || c == '-') return continues_name(text, at + 1);
  return false;
}

// Replaces the home folder where it stands as a whole path component: "/home/alice" in
// "/home/alice/a" or "/home/alice", never inside the longer name of "/home/alicex/a".
void replace_home_prefix(std::string& text, std::string_view home) {
  if (home.empty()) return;
  std::string out;
  std::size_t from = 0;
  bool replaced = false;
  for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1)) {
    if (at < from || continues_name(text, at + home.size())) continue;
    out.append(text, from, at - from);
    out += '~';
    from = at + home.size();
    replaced = true;
  }
  if (!replaced) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

struct KnownSecrets {
  std::mutex mutex;
  std::map<std::string, int, std::less<>> counts;
  KnownSecretObserver observer = nullptr;
};

KnownSecrets& known_secrets() {
  static KnownSecrets secrets;
  return secrets;
}

void replace_all(std::string& text, std::string_view secret) {
  if (secret.size() < kShortestKnownSecret) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
    out.append(text, from, at - from);
    out += patterns::replacement;
    from = at + secret.size();
  }
  if (from == 0) return;
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// Longest first, so that a secret that contains another one goes whole.
std::string without_secrets(std::string_view text, std::initializer_list<std::string_view> extra) {
  std::vector<std::string> secrets(extra.begin(), extra.end());
  {
    KnownSecrets& known = known_secrets();
    std::lock_guard lock(known.mutex);
    for (const auto& [secret, count] : known.counts) secrets.push_back(secret);
  }
  std::sort(secrets.begin(), secrets.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string out(text);
  for (const std::string& secret : secrets) replace_all(out, secret);
  return out;
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::string_view filtered_text() { return patterns::replacement; }

bool is_sensitive_key(std::string_view key) {
  std::string lowered(key);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view candidate : patterns::sensitive_keys) {
    if (candidate.size() == lowered.size() && candidate == lowered) return true;
  }
  return false;
}

std::optional<std::string> home_directory_prefix_from(std::optional<std::string_view> home,
                                                      std::optional<std::string_view> user_profile) {
  for (const auto& candidate : {home, user_profile}) {
    if (!candidate || !base::is_valid_utf8(*candidate)) continue;
    std::string_view trimmed = *candidate;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.remove_suffix(1);
    if (trimmed.size() > 3) return std::string(trimmed);
  }
  return std::nullopt;
}

const std::optional<std::string>& home_directory_prefix() {
  static const std::optional<std::string> prefix =
      home_directory_prefix_from(env("HOME"), env("USERPROFILE"));
  return prefix;
}

void remember_secret(std::string_view secret) {
  if (secret.size() < kShortestKnownSecret) return;
  KnownSecrets& known = known_secrets();
  std::lock_guard lock(known.mutex);
  if (++known.counts[std::string(secret)] == 1 && known.observer) known.observer(secret, true);
}

void forget_secret(std::string_view secret) {
  KnownSecrets& known = known_secrets();
  std::lock_guard lock(known.mutex);
  auto it = known.counts.find(secret);
  if (it == known.counts.end()) return;
  if (--it->second > 0) return;
  auto node = known.counts.extract(it);
  if (known.observer) known.observer(secret, false);
  base::secure_wipe(node.key());
}

void observe_known_secrets(KnownSecretObserver observer) {
  KnownSecrets& known = known_secrets();
  std::lock_guard lock(known.mutex);
  known.observer = observer;
  if (observer)
    for (const auto& [secret, count] : known.counts) observer(secret, true);
}

KnownSecretsSnapshot::KnownSecretsSnapshot() {
  {
    KnownSecrets& known = known_secrets();
    std::lock_guard lock(known.mutex);
    for (const auto& [secret, count] : known.counts) secrets_.push_back(secret);
  }
  std::sort(secrets_.begin(), secrets_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

KnownSecretsSnapshot::~KnownSecretsSnapshot() {
  for (std::string& secret : secrets_) base::secure_wipe(secret);
}

void KnownSecretsSnapshot::remove_from(std::string& text) const {
  for (const std::string& secret : secrets_) replace_all(text, secret);
}

void KnownSecretsSnapshot::remove_from(boost::json::value& value) const {
  if (secrets_.empty()) return;
  for_each_json_string(value, [this](boost::json::string& text) {
    // Most texts hold no secret: they are copied only when one is found in them.
    const std::string_view seen(text.data(), text.size());
    if (std::none_of(secrets_.begin(), secrets_.end(),
                     [seen](const std::string& secret) { return seen.find(secret) != std::string_view::npos; }))
      return;
    std::string changed(seen);
    remove_from(changed);
    text = changed;
  });
}

std::string redact_secrets(std::string_view text, std::initializer_list<std::string_view> extra) {
  auto step = text_rules().bearer.apply(without_secrets(text, extra));
  return step ? std::move(*step) : std::string(filtered_text());
}

std::string scrub_sensitive_text_with_home(std::string_view text, std::optional<std::string_view> home) {
  const TextRules& rules = text_rules();
  // A text the engine cannot process is withheld whole rather than passed on unscrubbed.
  auto step = rules.bearer.apply(without_secrets(text, {}));
  if (!step) return std::string(filtered_text());
  if (home) replace_home_prefix(*step, *home);
  step = rules.user_path.apply(*step);
  if (!step) return std::string(filtered_text());
  step = rules.home_folder.apply(*step);
  if (!step) return std::string(filtered_text());
  return std::move(*step);
}

std::string scrub_sensitive_text(std::string_view text) {
  const auto& home = home_directory_prefix();
  return scrub_sensitive_text_with_home(text, home ? std::optional<std::string_view>(*home) : std::nullopt);
}

void scrub_json_value(boost::json::value& value) {
  for_each_json_string(
      value,
      [](boost::json::string& text) { text = scrub_sensitive_text(std::string_view(text.data(), text.size())); },
      [](std::string_view key, boost::json::value& member) {
        if (!is_sensitive_key(key)) return false;
        member = filtered_text();
        return true;
      });
}

}  // namespace tolvek::diagnostics

#undef PCRE2_CODE_UNIT_WIDTH
