/*
 * Reads the authentication service's answers and writes the account payloads for the front end.
 * Most functions hand a type to the codec, from text or from an already parsed value. The identity
 * summary, the deep links and the nullable responses add steps of their own: reducing, checking,
 * or turning an empty optional into JSON null.
 */
#include "records/platform_auth.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

namespace tolvek::records {

Result<base::Uuid> account_user_uuid(const AccountUser& user) { return base::parse_uuid(user.id); }

IdentityStatus identity_status(const AuthUser& user) {
  IdentityStatus status;
  status.email = user.email;
  // An empty new_email counts as no pending change, which keeps the promise that pending_email is
  // never empty.
  if (user.new_email && !user.new_email->empty()) status.pending_email = user.new_email;
  for (const auto& identity : user.identities) status.providers.push_back(identity.provider);
  // Sorting comes first because std::unique drops only neighbouring duplicates: google, email,
  // google becomes email, google, google and then email, google.
  std::sort(status.providers.begin(), status.providers.end());
  // std::unique only moves the kept names forward; erase cuts off the leftover tail.
  status.providers.erase(std::unique(status.providers.begin(), status.providers.end()), status.providers.end());
  return status;
}

// Takes the name from the json_enum table, so this text and the JSON form cannot drift apart.
std::string_view backend_as_str(Backend backend) { return json::EnumCodec<Backend>::name(backend); }

Result<TokenResponse> token_response_parse(std::string_view text) { return json::from_text<TokenResponse>(text); }
Result<TokenResponse> token_response_from_value(const boost::json::value& value) {
  return json::from_value<TokenResponse>(value);
}
Result<AccountUser> account_user_parse(std::string_view text) { return json::from_text<AccountUser>(text); }
Result<AccountUser> account_user_from_value(const boost::json::value& value) {
  return json::from_value<AccountUser>(value);
}
Result<AuthUser> auth_user_from_value(const boost::json::value& value) { return json::from_value<AuthUser>(value); }
Result<AuthUser> auth_user_parse(std::string_view text) { return json::from_text<AuthUser>(text); }

// All or nothing: the first link that does not parse fails the call, and the links before it are
// dropped. An empty array gives an empty list.
Result<std::vector<boost::urls::url>> deep_link_urls_parse(std::string_view text) {
  auto links = TRY(json::from_text<std::vector<std::string>>(text));
  std::vector<boost::urls::url> urls;
  urls.reserve(links.size());
  for (const auto& link : links) {
    auto parsed = boost::urls::parse_absolute_uri(link);
    if (!parsed) return fail("invalid deep link: not an absolute URL");
    // The parse result is a view into the link's text, so an owning url is built from it; the
    // strings are gone once this function returns.
    urls.emplace_back(*parsed);
  }
  return urls;
}

Result<Backend> platform_backend_command_arg(std::string_view command, const json::CommandPayload& payload) {
  return json::required_arg<Backend>(command, "backend", payload);
}

std::string account_user_to_json_text(const AccountUser& user) { return json::to_text(user); }
boost::json::value account_user_response(const AccountUser& user) { return json::to_value(user); }
std::string auth_user_summary_to_json(const IdentityStatus& status) { return json::to_text(status); }

boost::json::value account_user_id_response(const std::optional<base::Uuid>& owner) {
  if (!owner) return nullptr;
  return boost::json::value(base::to_string(*owner));
}

boost::json::value account_optional_response(const std::optional<boost::json::value>& account) {
  if (!account) return nullptr;
  return *account;
}

std::string account_error_payload(std::string_view code) {
  std::string out;
  // Goes through the JSON string writer, which adds the quotes and escapes what the code may
  // contain.
  json::append_string(out, code);
  return out;
}

boost::json::value backend_status_response(const std::optional<BackendStatus>& status) {
  if (!status) return nullptr;
  return json::to_value(*status);
}

}  // namespace tolvek::records
