/*
 * Produces the platform configuration from one of two sources and lets it through only after the
 * same checks. The built-in section is decoded as it stands, while the local backend's values are
 * first assembled into a section of the same shape, so both pass through the one decoder and then
 * checked(). Which source applies is decided on each read from the managed PlatformStore. Every
 * failure collapses into the single code kPlatformNotConfigured, so a caller cannot tell which
 * check refused.
 */
#include "platform/config.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/store.hpp"

namespace tolvek::platform {
namespace {

bool no_credentials_query_or_fragment(const boost::urls::url& url) {
  // A bare "?" or "#" with nothing after it still counts as a query or fragment and is refused.
  return !url.has_query() && !url.has_fragment() && url.encoded_user().empty() && url.encoded_password().empty();
}

bool backend_url_usable(const boost::urls::url& url) {
  if (base::ascii_lower(url.scheme()) != "https") return false;
  if (!url.has_authority() || url.encoded_host().empty()) return false;
  // An origin written without a path has the path "/".
  if (url.encoded_path() != "/" && !url.encoded_path().empty()) return false;
  return no_credentials_query_or_fragment(url);
}

bool redirect_usable(const boost::urls::url& url) {
  return url.has_authority() && url.encoded_host() == "auth" && url.encoded_path() == "/callback" && !url.has_port() &&
         no_credentials_query_or_fragment(url);
}

// Compares exactly, so the caller passes the scheme in lower case and the configured entries must
// be lower case as well. A missing section, a value that is not an array or an entry that is not a
// string counts as no match.
bool scheme_registered(const config::AppConfig& config, std::string_view scheme) {
  const boost::json::value* deep_link = config::plugin_settings(config, "deep-link");
  if (!deep_link) return false;
  boost::system::error_code ignored;
  const boost::json::value* schemes = deep_link->find_pointer("/desktop/schemes", ignored);
  if (!schemes || !schemes->is_array()) return false;
  return std::any_of(schemes->as_array().begin(), schemes->as_array().end(),
                     [&](const boost::json::value& s) { return s.is_string() && s.as_string() == scheme; });
}

// Takes the decoding result whole, so a failed decode is turned into the common code as well. That
// test must come first, because the later ones read the decoded value.
Result<records::PlatformConfig> checked(const config::AppConfig& config, Result<records::PlatformConfig> decoded) {
  const auto not_configured = [] { return fail(std::string(kPlatformNotConfigured)); };
  if (!decoded) return not_configured();
  if (!backend_url_usable(decoded->supabase_url)) return not_configured();
  if (!decoded->publishable_key.starts_with(kPublishableKeyPrefix)) return not_configured();
  if (!redirect_usable(decoded->auth_redirect_uri)) return not_configured();
  if (decoded->region.empty()) return not_configured();
  // The parser keeps the scheme as written; the registered schemes are compared with its lower-case form.
  if (!scheme_registered(config, base::ascii_lower(decoded->auth_redirect_uri.scheme()))) return not_configured();
  return decoded;
}

}  // namespace

Result<records::PlatformConfig> platform_config_from_app_config(const config::AppConfig& config) {
  const boost::json::value* section = config::plugin_settings(config, "tolvek-platform");
  if (!section) return fail(std::string(kPlatformNotConfigured));
  return checked(config, records::platform_config_from_value(*section));
}

Result<records::PlatformConfig> local_platform_config(const config::AppConfig& config,
                                                      const LocalBackendHandoff& handoff) {
  std::string redirect = "tolvek://auth/callback";
  if (const boost::json::value* section = config::plugin_settings(config, "tolvek-platform")) {
    const boost::json::object* object = section->if_object();
    const boost::json::value* given = object ? object->if_contains("authRedirectUri") : nullptr;
    // Only a missing or non-string address leaves the default in place. A string that is present
    // but unsuitable is used and then refused by checked(), without falling back.
    if (given && given->is_string()) redirect = std::string(given->as_string());
  }
  boost::json::object section{{"supabaseUrl", handoff.supabase_url},
                              {"publishableKey", handoff.publishable_key},
                              {"authRedirectUri", redirect},
                              {"region", std::string(kLocalRegion)}};
  return checked(config, records::platform_config_from_value(section));
}

Result<records::PlatformConfig> read_platform_config(const desktop::App& app) {
  // Without a managed store, or with no hand-off in it, the built-in section is used.
  if (auto store = app.managed<PlatformStore>(); store && store->local_backend)
    return local_platform_config(app.context().config, *store->local_backend);
  return platform_config_from_app_config(app.context().config);
}

bool platform_is_configured(const desktop::App& app) { return read_platform_config(app).has_value(); }

}  // namespace tolvek::platform
