#pragma once
// The checks an ipc:// call passes before it reaches a command, kept apart from WebKit so that they
// can be tested on their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "desktop/command.hpp"

namespace tolvek::desktop {

// The header that carries the per-launch key.
inline constexpr std::string_view ipc_key_header = "tolvek-invoke-key";

struct IpcRequest {
  std::string uri;       // "ipc://localhost/<command>"
  std::string method;    // "POST"
  Headers headers;       // lower-case names
  std::string page_uri;  // the address the calling web view shows now
  bool from_window = false;  // the calling web view is one of our windows' web views
};

struct IpcRefusal {
  int status = 403;
  std::string message;
};

// The command name of an accepted call, or why it is refused: not one of our web views, a page or
// an Origin outside our origin (other pages, sandboxed or foreign sub-frames), a missing or wrong key.
Result<std::string> check_ipc_request(const IpcRequest& request, std::string_view expected_key);

// True when the address belongs to our pages' origin.
bool is_app_uri(std::string_view uri);

// Key comparison whose time does not depend on where the texts differ.
bool keys_equal(std::string_view a, std::string_view b);

// The largest request body a command can take: a sessions batch may carry up to the 64 MiB of the
// notes limit, plus room for the batch's own JSON around it. Uploads stay far below (5 MiB).
inline constexpr std::size_t max_ipc_body_bytes = (64u + 1u) * 1024u * 1024u;
inline constexpr std::string_view ipc_body_too_large_message =
    "IPC call refused: the request body is larger than 65 MiB";

// Put in front of the JSON reader's message when a body is not well-formed JSON, so that a page can
// tell a body it must not send again from a command's own refusal.
inline constexpr std::string_view ipc_body_malformed_prefix = "IPC call refused: the request body is not valid JSON: ";

// Reads a request body chunk by chunk through `read` (bytes read into the buffer, 0 at the end,
// negative on a failure) and stops as soon as it would pass `cap`: a larger body is refused without
// being held, and what was read of it is released before the answer.
using BodyChunkReader = std::function<std::int64_t(char* buffer, std::size_t size)>;
Result<std::string> read_ipc_body(const BodyChunkReader& read, std::size_t cap = max_ipc_body_bytes);

// The payload of a call: JSON for "application/json" bodies (an empty body is null), raw bytes otherwise.
Result<Payload> ipc_payload(const Headers& headers, std::string body);

}  // namespace tolvek::desktop
