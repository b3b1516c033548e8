#pragma once
// Server-sent events: the event-stream format of the HTML standard, parsed over byte chunks, and the
// reader that takes a response body through a size guard into events.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "http/client.hpp"

namespace tolvek::http {

struct SseEvent {
  std::string type;  // "message" when the event named none
  std::string data;  // the data lines joined with line feeds
  std::string last_event_id;
  std::optional<std::uint64_t> retry;  // the reconnection time in force, in milliseconds
};

// True when a Content-Type value announces an event stream: it begins with "text/event-stream"
// (case-sensitive; parameters may follow). A value holding bytes other than printable ASCII and
// tab never matches.
bool is_event_stream_content_type(std::string_view value);

// Incremental parser. UTF-8 is checked across chunk boundaries (a character split between chunks is
// joined first), a byte order mark at the very start is skipped, lines end at CR, LF or CRLF.
// Memory: only the current unfinished line and event are kept.
class SseParser {
 public:
  // Parses the bytes, appending completed events to `out`. Fails with the UTF-8 decoder's text when
  // the bytes are not UTF-8; the parser is spent after a failure.
  Status feed(std::string_view bytes, std::vector<SseEvent>& out);
  // The end of the body: a character cut off at the end is a UTF-8 failure; an event that no empty
  // line completed is dropped.
  Status finish();

 private:
  void take_text(std::string_view text, std::vector<SseEvent>& out);
  void line_done(std::vector<SseEvent>& out);

  std::string pending_;  // bytes of a character that continues in the next chunk
  std::string line_;
  bool started_ = false;    // past the first character (the BOM check)
  bool after_cr_ = false;   // the last character was a CR (an LF next belongs to it)
  bool failed_ = false;
  std::size_t offset_ = 0;  // bytes consumed so far, for error positions
  std::string data_;
  std::string event_type_;
  std::string last_event_id_;
  std::optional<std::uint64_t> retry_;
};

// Counts the bytes of one response against a limit; the total never goes down.
struct StreamGuard {
  std::uint64_t limit = 8'388'608;
  std::string message = "Capture response exceeded the stream limit";
  std::uint64_t total = 0;
  // Ok when the chunk keeps the total within the limit; the message otherwise (and for every later chunk).
  Status admit(std::size_t chunk_size);
};

// A stream item: an event, or an error text ("UTF8 error: ...", "Parse error: ...",
// "Transport error: ...") after which the stream ends.
using SseItem = std::variant<SseEvent, std::string>;

// Reads a response body as an event stream. Items are taken one at a time; nothing after the end
// or after an error item.
class EventStream {
 public:
  explicit EventStream(Response response, StreamGuard guard = {});

  boost::asio::awaitable<std::optional<SseItem>> next();

  const Response& response() const { return response_; }
  // Bytes of body received so far.
  std::uint64_t bytes_received() const { return guard_.total; }

 private:
  Response response_;
  StreamGuard guard_;
  SseParser parser_;
  std::vector<SseEvent> ready_;
  std::size_t next_ready_ = 0;
  std::optional<std::string> pending_error_;
  bool ended_ = false;
};

}  // namespace tolvek::http
