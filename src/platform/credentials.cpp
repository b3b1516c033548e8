/*
 * Derives the credential-store namespace for a backend and removes the platform's entries from it.
 * Both removals walk the same list in the same order but treat failure differently: one carries on
 * and reports the first error, the other stops there. They call the store directly, so they block
 * the calling thread.
 */
#include "platform/credentials.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "os/credentials/credential_store.hpp"
#include "platform/error_codes.hpp"
#include "records/platform_config.hpp"

namespace tolvek::platform {
namespace {

// An entry missing from this list survives both removals, as kAccountDeletionEntry does.
constexpr std::string_view kRemovedEntries[] = {kLocalHistoryOwnerEntry, kRefreshTokenEntry, kLoginAttemptEntry,
                                                kSignedOutSupersededEntry};

}  // namespace

std::string platform_credential_namespace(const boost::urls::url_view& supabase_url, std::string_view app_identifier) {
  std::string host = supabase_url.has_authority() ? base::ascii_lower(std::string(supabase_url.encoded_host())) : "";
  return std::string(app_identifier) + ".auth." + host;
}

Status clear_platform_credentials(const std::string& space) {
  Status first;
  for (std::string_view name : kRemovedEntries) {
    auto removed = os::credential_store_remove(space, std::string(name));
    // If the second and third removals fail, the second's error is kept and the fourth is still
    // tried.
    if (!removed && first) first = removed;
  }
  return first;
}

Status remove_stored_platform_credentials(const config::AppConfig& config) {
  auto section = std::find_if(config.plugins.begin(), config.plugins.end(),
                              [](const auto& entry) { return entry.first == "tolvek-platform"; });
  if (section == config.plugins.end()) return fail(std::string(kPlatformNotConfigured));
  auto platform = records::platform_config_from_value(section->second);
  // Asks only for a decodable section with a host, which is less than checked() in config.cpp
  // demands, so entries can be removed even where the platform would count as not configured.
  if (!platform || !platform->supabase_url.has_authority() || platform->supabase_url.encoded_host().empty()) {
    return fail(std::string(kPlatformNotConfigured));
  }
  const std::string space = platform_credential_namespace(platform->supabase_url, config.identifier);
  for (std::string_view name : kRemovedEntries) {
    // A failure on the refresh token leaves the login attempt and the superseded marker in place.
    TRY(os::credential_store_remove(space, std::string(name)));
  }
  return {};
}

}  // namespace tolvek::platform
