#pragma once
// The checks an ipc:// call passes before it reaches a command, kept apart from WebKit so that they
// can be tested on their own.

#include <cstddef>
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

// Raw bodies carry document uploads, and no document may exceed this size: the bridge stops reading
// a raw body one byte past it, so that an oversized upload is refused as too large without being
// held in memory whole.
inline constexpr std::size_t max_raw_body_bytes = 5'242'880;

// The most bytes of a body the bridge reads: all of a JSON body, max_raw_body_bytes + 1 of a raw one.
std::size_t ipc_body_read_limit(const Headers& headers);

// The payload of a call: JSON for "application/json" bodies (an empty body is null), raw bytes otherwise.
Result<Payload> ipc_payload(const Headers& headers, std::string body);

}  // namespace tolvek::desktop
