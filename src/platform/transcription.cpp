#include "platform/transcription.hpp"

#include <boost/json/object.hpp>

#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "records/listen_session.hpp"
#include "runtime/select.hpp"

namespace tolvek::platform {
namespace {

boost::asio::awaitable<Result<std::string>> send_transcribe_request(desktop::App& app, PlatformRequest request,
                                                                    base::Uuid owner) {
  auto store = app.store<PlatformStore>();
  if (!store) co_return fail(std::string(kPlatformNotConfigured));
  auto built = co_await platform_api_url(app, *store);
  PlatformRequestContext context = CO_TRY(std::move(built));
  CO_TRY(ensure_same_account(context, owner));
  auto sent = co_await send_platform_request(context, std::move(request));
  http::Response response = CO_TRY(std::move(sent));
  auto body = co_await read_platform_body(response);
  auto transcript = records::transcript_parse(CO_TRY(std::move(body)));
  if (!transcript) co_return fail(std::string(kInvalidPlatformResponse));
  co_return std::move(transcript->text);
}

}  // namespace

boost::asio::awaitable<Result<std::string>> transcribe_segment(desktop::App& app, const base::Uuid& session_id,
                                                               const base::Uuid& owner, std::string audio_base64,
                                                               std::optional<std::string> language,
                                                               std::chrono::steady_clock::duration limit) {
  boost::json::object body{{"audio", std::move(audio_base64)}};
  if (language) body["language"] = std::move(*language);
  PlatformRequest request;
  request.method = "POST";
  request.path = "sessions/" + base::to_string(session_id) + "/transcribe";
  request.body = std::move(body);
  // The client's own limit must not cut the request before ours does.
  request.timeout = std::chrono::duration_cast<http::Milliseconds>(limit) + std::chrono::seconds(1);
  auto answered = co_await runtime::with_timeout(send_transcribe_request(app, std::move(request), owner), limit);
  if (!answered) co_return fail(std::string(kProviderTimeout));
  co_return std::move(*answered);
}

}  // namespace tolvek::platform
