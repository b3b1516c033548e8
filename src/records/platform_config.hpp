#pragma once
// The platform section of the generated configuration ("tolvek-platform"): where the maker's backend
// is, its publishable key, the sign-in redirect address and the region. Fixed at build time.

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>
#include <string>

#include "base/result.hpp"

namespace tolvek::records {

struct PlatformConfig {
  boost::urls::url supabase_url;
  std::string publishable_key;
  boost::urls::url auth_redirect_uri;
  std::string region;
};

// An object with the keys "supabaseUrl", "publishableKey", "authRedirectUri" and "region" (other keys
// ignored), or an array of the four values in that order; both URLs must be absolute.
Result<PlatformConfig> platform_config_from_value(const boost::json::value& value);

}  // namespace tolvek::records
