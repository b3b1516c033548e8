/*
 * Builds the platform's HTTP requests, sends them, and repeats one once with a renewed token when
 * the first is refused. platform_api_url gathers address, token and sign-out generation into a
 * context; send_platform_request asks the context whether it is still current before each attempt,
 * and two wrappers decode the answer. Request paths are checked before they are joined to a base
 * address. Sign-in requests are built apart, without a context or bearer token.
 */
#include "platform/request.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "desktop/app.hpp"
#include "diagnostics/log.hpp"
#include "json/writer.hpp"
#include "platform/config.hpp"
#include "platform/credentials.hpp"
#include "platform/error_codes.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"

namespace tolvek::platform {
namespace {

Result<boost::urls::url> invalid_path() { return fail(std::string(kInvalidPlatformPath)); }

// A plain relative reference: no scheme, no authority, no leading "/", no "." or ".." segment
// (written or percent-encoded), so that it can only land below the base it is resolved against.
bool dot_segment(std::string_view segment) {
  // Only the encoded dot is decoded, so ".%2E" becomes ".." and is caught, while "..." and "%252e"
  // are ordinary names.
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      decoded += '.';
      // The loop's own increment steps over the third character.
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == "." || decoded == "..";
}

bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  auto ref = boost::urls::parse_relative_ref(path);
  if (!ref || ref->has_authority() || ref->has_fragment()) return false;
  // Dots after the "?" are data, not path segments, so "a?x=.." is accepted. Without a "?" the
  // whole path is taken.
  std::string_view segments = path.substr(0, path.find('?'));
  // For "a/../b" the segments are "a" and then "..", which ends the check. The "<=" lets the empty
  // segment after a trailing "/" be visited, and the last segment sets start to size + 1, which
  // ends the loop.
  for (std::size_t start = 0; start <= segments.size();) {
    const std::size_t end = std::min(segments.find('/', start), segments.size());
    if (dot_segment(segments.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<boost::urls::url> resolve_platform_path(const boost::urls::url& base, std::string_view path) {
  if (!plain_relative_path(path)) return invalid_path();
  // Needs no test before its use below, as plain_relative_path has already parsed the same text.
  auto ref = boost::urls::parse_relative_ref(path);
  boost::urls::url out;
  if (!boost::urls::resolve(base, *ref, out)) return invalid_path();
  return out;
}

Result<boost::urls::url> auth_endpoint_url(const records::PlatformConfig& config, std::string_view path) {
  return resolve_platform_path(config.supabase_url, path);
}

Result<http::Request> auth_request_builder(const records::PlatformConfig& config, std::string_view path,
                                           const boost::json::value& body) {
  boost::urls::url url = TRY(auth_endpoint_url(config, path));
  http::Request request = http::json_request("POST", std::string(url.buffer()), json::serialize(body));
  // The publishable key is the only credential in the headers, since these requests can precede
  // any session.
  request.headers.emplace_back("apikey", config.publishable_key);
  request.timeout = kAuthRequestTimeout;
  return request;
}

boost::asio::awaitable<Result<PlatformRequestContext>> platform_api_url(desktop::App& app, PlatformStore& store) {
  auto generation = store.sign_out_generation;
  // Read before the token is loaded, which can suspend: a sign-out during the load then leaves the
  // context with an outdated number instead of a current one.
  const std::uint64_t generation_seen = generation->load();
  auto config_read = read_platform_config(app);
  records::PlatformConfig config = CO_TRY(std::move(config_read));
  auto token_loaded = co_await load_platform_session_context(app, config);
  std::string token = CO_TRY(std::move(token_loaded));
  boost::urls::url base;
  {
    auto ref = boost::urls::parse_relative_ref(kApiBasePath);
    if (!ref || !boost::urls::resolve(config.supabase_url, *ref, base)) co_return fail(std::string(kInvalidPlatformPath));
  }
  // Filled by position, so the order must follow the struct's fields. The generation pointer goes
  // in beside the number seen, for still_current to compare.
  co_return PlatformRequestContext{std::move(base),   config.publishable_key, config.region,
                                   std::move(token),  app.context().config.version,
                                   store.platform_client, std::move(generation), generation_seen};
}

boost::asio::awaitable<Result<PlatformRequestContext>> platform_context_for_owner(desktop::App& app,
                                                                                 PlatformStore& store,
                                                                                 const base::Uuid& owner) {
  auto built = co_await platform_api_url(app, store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  // The owner is compared with the context just built, so a caller gets either a context for that
  // account or an error.
  CO_TRY(ensure_same_account(context, owner));
  co_return context;
}

// The token comes as its own argument so that a second attempt can use the same context and
// request with a new one.
Result<http::Request> platform_request_headers(const PlatformRequestContext& context, const PlatformRequest& request,
                                               std::string_view access_token) {
  boost::urls::url url = TRY(resolve_platform_path(context.api_base, request.path));
  http::Request out;
  out.method = request.method;
  out.url = std::string(url.buffer());
  out.headers.emplace_back("X-Tolvek-API-Version", std::string(kApiVersion));
  out.headers.emplace_back("X-Tolvek-App-Version", context.app_version);
  out.headers.emplace_back("X-Tolvek-Platform", std::string(kPlatformName));
  out.headers.emplace_back("apikey", context.publishable_key);
  out.headers.emplace_back("x-region", context.region);
  out.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  // A body holding JSON null is still a body and is sent as "null"; only an absent one leaves out
  // the Content-Type.
  if (request.body) {
    out.headers.emplace_back("Content-Type", "application/json");
    out.body = json::serialize(*request.body);
  }
  out.timeout = request.timeout;
  return out;
}

namespace {

// A fresh token after the platform refused `rejected`, or the code to answer instead.
boost::asio::awaitable<Result<std::string>> renew_access_token(const std::string& rejected) {
  const auto auth_required = [] { return fail(std::string(kAuthRequired)); };
  // The context carries no app, so the running one is looked up; without it no renewal is
  // possible.
  desktop::App* app = global_app_handle();
  if (!app) co_return auth_required();
  auto config = read_platform_config(*app);
  if (!config) co_return auth_required();
  auto store = app->managed<PlatformStore>();
  if (!store) co_return auth_required();
  {
    auto session = co_await store->cached_session.lock();
    // Expires the cached token only if it is the refused one. When two requests fail with token A
    // and the first has already renewed it to B, the second leaves B alone and can use it. The
    // braces release the cached session before the load below.
    if (*session && (*session)->access_token.text() == rejected) (*session)->expires_at = SessionInstant::min();
  }
  auto renewed = co_await load_platform_session_context(*app, std::move(*config));
  if (!renewed) co_return auth_required();
  // The same token would only be refused again.
  if (*renewed == rejected) co_return auth_required();
  // If another account signed in meanwhile, its token must not carry this request. This error is
  // passed on as it is, unlike the ones above.
  CO_TRY(check_token_subject(rejected, *renewed));
  co_return std::move(*renewed);
}

}  // namespace

boost::asio::awaitable<Result<http::Response>> send_platform_request(const PlatformRequestContext& context,
                                                                     PlatformRequest request) {
  if (!context.still_current()) co_return fail(std::string(kAuthRequired));
  auto first = platform_request_headers(context, request, context.access_token);
  http::Request prepared = CO_TRY(std::move(first));
  auto answer = co_await execute_platform_request(context.client, std::move(prepared));
  // Any other failure, such as a lost connection, returns at once without a repeat, as the
  // platform may already have acted on the request.
  if (answer || answer.error() != kAuthRequired) co_return std::move(answer);

  // The context keeps its old token. A later call with the same context is refused first again and
  // then comes back here for the newer one.
  auto renewed = co_await renew_access_token(context.access_token);
  std::string token = CO_TRY(std::move(renewed));
  // Asked again because a sign-out can happen while the first attempt or the renewal is waiting.
  if (!context.still_current()) co_return fail(std::string(kAuthRequired));
  auto second = platform_request_headers(context, request, token);
  http::Request again = CO_TRY(std::move(second));
  co_return co_await execute_platform_request(context.client, std::move(again));
}

boost::asio::awaitable<Result<boost::json::value>> platform_request(const PlatformRequestContext& context,
                                                                    PlatformRequest request) {
  // The call as the log names it: the method and the address without its query.
  std::string call = request.method + " " + request.path;
  // Worked out before the request is moved away below. A path that does not resolve keeps its raw
  // text, but then sending fails too and the log line is not reached.
  if (auto url = resolve_platform_path(context.api_base, request.path)) {
    url->remove_query();
    url->remove_fragment();
    call = request.method + " " + std::string(url->buffer());
  }
  auto sent = co_await send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  auto decoded = co_await decode_platform_response(std::move(response));
  // Only an answer that fails to decode is logged here; a failed send has already returned.
  if (!decoded) diagnostics::log_note("Platform call {} answered, but the answer did not read: {}", call, decoded.error());
  co_return decoded;
}

boost::asio::awaitable<Result<records::ActionSnapshot>> platform_action_request(const PlatformRequestContext& context,
                                                                                PlatformRequest request) {
  auto sent = co_await send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  co_return co_await decode_platform_action_response(std::move(response));
}

}  // namespace tolvek::platform
