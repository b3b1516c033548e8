/*
 * Reads the platform section in two stages: the codec first takes all four values as plain text,
 * then the two addresses are parsed into URLs. A failure at either stage ends the read, so a
 * PlatformConfig exists only when both addresses parsed.
 */
#include "records/platform_config.hpp"

#include <boost/url/parse.hpp>
#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::records {
namespace {

// The section as read, before its two addresses are parsed.
struct PlatformConfigText {
  std::string supabase_url;
  std::string publishable_key;
  std::string auth_redirect_uri;
  std::string region;
};

// The order of the entries is also the order of the array form, so moving one changes which value
// lands where.
constexpr auto json_record(std::type_identity<PlatformConfigText>) {
  namespace j = tolvek::json;
  return j::record<PlatformConfigText>("PlatformConfig",
                                       j::required("supabaseUrl", &PlatformConfigText::supabase_url),
                                       j::required("publishableKey", &PlatformConfigText::publishable_key),
                                       j::required("authRedirectUri", &PlatformConfigText::auth_redirect_uri),
                                       j::required("region", &PlatformConfigText::region));
}

// The key serves only the message, which names the setting at fault.
Result<boost::urls::url> absolute_url(const std::string& text, const char* key) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return fail(std::string("invalid value for `") + key + "`: not an absolute URL");
  // Copies the parsed view into a url that owns its characters and no longer depends on the text.
  return boost::urls::url(*parsed);
}

}  // namespace

Result<PlatformConfig> platform_config_from_value(const boost::json::value& value) {
  auto text = TRY(json::from_value<PlatformConfigText>(value));
  // Checked first, so when both addresses are bad only supabaseUrl is reported.
  auto supabase = TRY(absolute_url(text.supabase_url, "supabaseUrl"));
  auto redirect = TRY(absolute_url(text.auth_redirect_uri, "authRedirectUri"));
  return PlatformConfig{std::move(supabase), std::move(text.publishable_key), std::move(redirect),
                        std::move(text.region)};
}

}  // namespace tolvek::records
