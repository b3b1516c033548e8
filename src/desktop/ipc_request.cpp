#include "desktop/ipc_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "desktop/app.hpp"
#include "base/percent.hpp"
#include "json/value_reader.hpp"

namespace tolvek::desktop {
namespace {

// Names are compared exactly, so callers pass them in lower case, as the headers are stored. The
// pointer is valid only as long as the headers are.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return &value;
  return nullptr;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(app_origin)) return false;
  const std::string_view rest = uri.substr(app_origin.size());
  // The origin must end where the match ends: the same text followed by ".example" or ":81" is
  // another origin.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the whole text instead of stopping at the first one; only a
  // difference in length returns early.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

Result<std::string> check_ipc_request(const IpcRequest& request, std::string_view expected_key) {
  constexpr std::string_view prefix = "ipc://localhost/";
  if (!request.from_window) return fail("IPC call refused: the calling web view is not one of the program's windows");
  if (!is_app_uri(request.page_uri)) return fail("IPC call refused: the calling page is not one of the program's pages");
  const std::string* origin = find_header(request.headers, "origin");
  if (!origin || *origin != app_origin) return fail("IPC call refused: the call came from another origin");
  const std::string* key = find_header(request.headers, ipc_key_header);
  if (!key || expected_key.empty() || !keys_equal(*key, expected_key))
    return fail("IPC call refused: the call carries no valid key");
  if (request.method != "POST") return fail(fmt::format("IPC call refused: method {} is not POST", request.method));
  if (!request.uri.starts_with(prefix)) return fail("IPC call refused: not an ipc://localhost/ address");
  std::string_view path = std::string_view(request.uri).substr(prefix.size());
  // The query is cut before decoding, so an encoded %3F stays part of the name.
  // "plugin%3Awindow%7Ctitle?x=1" gives "plugin:window|title".
  path = path.substr(0, path.find_first_of("?#"));
  std::string name = base::percent_decode_lossy(path);
  if (name.empty()) return fail("IPC call refused: no command name");
  return name;
}

namespace {

bool is_json_body(const Headers& headers) {
  const std::string* type = find_header(headers, "content-type");
  return type && std::string_view(*type).starts_with("application/json");
}

}  // namespace

std::size_t ipc_body_read_limit(const Headers& headers) {
  return is_json_body(headers) ? std::numeric_limits<std::size_t>::max() : max_raw_body_bytes + 1;
}

std::size_t IpcBodyBuffer::wanted(std::size_t chunk) const {
  // With a limit of 10 and 8 bytes held, a chunk of 16384 is cut to 2.
  return body_.size() < limit_ ? std::min(chunk, limit_ - body_.size()) : 0;
}

Status IpcBodyBuffer::take(std::string_view bytes) {
  // The held size never passes the cap, so the subtraction cannot wrap, whereas adding the two
  // sizes might.
  if (bytes.size() > cap_ - body_.size()) {
    // Swapped out rather than cleared, so that the buffer itself goes back now.
    std::string().swap(body_);
    return fail(std::string(ipc_body_too_large_message));
  }
  body_.append(bytes);
  return {};
}

Result<std::string> read_ipc_body(const BodyChunkReader& read, std::size_t limit, std::size_t cap) {
  IpcBodyBuffer body(limit, cap);
  char buffer[16384];
  while (const std::size_t wanted = body.wanted(sizeof buffer)) {
    const std::int64_t got = read(buffer, wanted);
    if (got < 0) return fail(std::string(ipc_body_unreadable_message));
    if (got == 0) break;
    TRY(body.take(std::string_view(buffer, static_cast<std::size_t>(got))));
  }
  return body.release();
}

void IpcCallOrder::ready(std::uint64_t place, Delivery deliver) {
  waiting_.emplace(place, std::move(deliver));
  // Each delivery is taken out of line before it runs: one that turns the main loop (a modal dialog)
  // may see later calls become ready, and those go on from where this one left off.
  for (auto it = waiting_.find(due_); it != waiting_.end(); it = waiting_.find(due_)) {
    Delivery next = std::move(it->second);
    waiting_.erase(it);
    // Advanced before the delivery runs, so that a nested ready() looks for the next place. If
    // place 1 is ready first it waits; when 0 comes, both run and due_ is 2. A place that never
    // becomes ready holds back all later ones.
    ++due_;
    next();
  }
}

Result<Payload> ipc_payload(const Headers& headers, std::string body) {
  if (is_json_body(headers)) {
    // Empty text is not valid JSON, so it must be answered before the parser sees it.
    if (body.empty()) return Payload{boost::json::value()};
    auto value = TRY(json::parse(body));
    return Payload{std::move(value)};
  }
  return Payload{RawBytes{std::move(body)}};
}

}  // namespace tolvek::desktop
