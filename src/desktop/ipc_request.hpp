#pragma once
// The checks an ipc:// call passes before it reaches a command, kept apart from WebKit so that they
// can be tested on their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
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
// notes limit, plus room for the batch's own JSON around it.
inline constexpr std::size_t max_ipc_body_bytes = (64u + 1u) * 1024u * 1024u;
inline constexpr std::string_view ipc_body_too_large_message =
    "IPC call refused: the request body is larger than 65 MiB";

// Put in front of the JSON reader's message when a body is not well-formed JSON, so that a page can
// tell a body it must not send again from a command's own refusal.
inline constexpr std::string_view ipc_body_malformed_prefix = "IPC call refused: the request body is not valid JSON: ";

// Raw bodies carry document uploads, and no document may exceed this size: the bridge stops reading
// a raw body one byte past it, so that an oversized upload is refused as too large by the command
// without being held in memory whole.
inline constexpr std::size_t max_raw_body_bytes = 5'242'880;

// The most bytes of a body the bridge reads: all of a JSON body, max_raw_body_bytes + 1 of a raw one.
std::size_t ipc_body_read_limit(const Headers& headers);

inline constexpr std::string_view ipc_body_unreadable_message = "IPC call refused: the request body could not be read";

// A request body gathered chunk by chunk as it is read. It wants no more bytes once it holds `limit`
// (the rest is left unread), and refuses a body that would pass `cap` without holding it: what was
// taken of it is released before the answer.
class IpcBodyBuffer {
 public:
  explicit IpcBodyBuffer(std::size_t limit = std::size_t(-1), std::size_t cap = max_ipc_body_bytes)
      : limit_(limit), cap_(cap) {}
  // How many bytes the next read may ask for, at most `chunk`: 0 once the limit is reached.
  std::size_t wanted(std::size_t chunk) const;
  Status take(std::string_view bytes);
  std::string release() { return std::move(body_); }

 private:
  std::size_t limit_;
  std::size_t cap_;
  std::string body_;
};

// Reads a request body chunk by chunk through `read` (bytes read into the buffer, 0 at the end,
// negative on a failure) into an IpcBodyBuffer of that limit and cap.
using BodyChunkReader = std::function<std::int64_t(char* buffer, std::size_t size)>;
Result<std::string> read_ipc_body(const BodyChunkReader& read, std::size_t limit = std::size_t(-1),
                                  std::size_t cap = max_ipc_body_bytes);

// The calls of one page in the order they arrived. Their bodies are read and parsed apart, so they
// may be ready in any order; each is delivered only after every call that arrived before it, as the
// page expects of calls it sent one after the other. Main thread only.
class IpcCallOrder {
 public:
  using Delivery = std::move_only_function<void()>;
  // The place in line of the call that has just arrived.
  std::uint64_t arrive() { return next_++; }
  // The call in that place is ready: it is delivered now if its turn has come, followed by the
  // ready calls waiting behind it; otherwise it waits for the calls before it.
  void ready(std::uint64_t place, Delivery deliver);

 private:
  std::uint64_t next_ = 0;
  std::uint64_t due_ = 0;
  std::map<std::uint64_t, Delivery> waiting_;
};

// The payload of a call: JSON for "application/json" bodies (an empty body is null), raw bytes otherwise.
Result<Payload> ipc_payload(const Headers& headers, std::string body);

}  // namespace tolvek::desktop
