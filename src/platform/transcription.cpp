/*
 * Builds the JSON body and path for one speech segment, leaves the time limit and owner check to
 * the shared request function, and reduces its answer to the text. The session id goes into the
 * path, while the owner is passed on separately.
 */
#include "platform/transcription.hpp"

#include <boost/json/object.hpp>

#include "desktop/app.hpp"
#include "platform/error_codes.hpp"
#include "platform/listen_requests.hpp"
#include "platform/request.hpp"
#include "platform/response.hpp"
#include "platform/session.hpp"
#include "records/listen_session.hpp"
#include "runtime/select.hpp"

namespace tolvek::platform {

boost::asio::awaitable<Result<std::string>> transcribe_segment(desktop::App& app, const base::Uuid& session_id,
                                                               const base::Uuid& owner, std::string audio_base64,
                                                               std::optional<std::string> language,
                                                               std::chrono::steady_clock::duration limit) {
  boost::json::object body{{"audio", std::move(audio_base64)}};
  // Without a language the member is left out altogether rather than sent as null.
  if (language) body["language"] = std::move(*language);
  std::string path = "sessions/" + base::to_string(session_id) + "/transcribe";
  auto answered = co_await send_transcribe_request(app, std::move(path), std::move(body), owner, limit);
  // Two layers are undone here: an error returns at once, and an empty optional means the limit
  // ran out.
  std::optional<records::Transcript> transcript = CO_TRY(std::move(answered));
  if (!transcript) co_return fail(std::string(kProviderTimeout));
  co_return std::move(transcript->text);
}

}  // namespace tolvek::platform
