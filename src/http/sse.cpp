/*
 * Turns the chunks of a response body into server-sent events. EventStream::next counts a chunk
 * against the guard, then feeds it to the parser, which checks UTF-8, cuts the text into lines and
 * queues finished events to be handed out one per call. Characters, lines and events may all span
 * chunks, so the parser keeps their unfinished parts between calls; chunks must be fed in arrival
 * order, with finish called at the end of the body.
 */
#include "http/sse.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tolvek::http {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Empty text is refused, so a "retry" field without a value leaves the time in force unchanged.
bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

bool is_event_stream_content_type(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return value.starts_with("text/event-stream");
}

Status SseParser::feed(std::string_view bytes, std::vector<SseEvent>& out) {
  if (failed_) return fail("the stream already failed");
  std::string joined;
  std::string_view text = bytes;
  if (!pending_.empty()) {
    // The joined copy keeps the text view valid when pending_ is cleared and refilled below.
    joined = pending_ + std::string(bytes);
    text = joined;
  }
  // Stream position of the first byte of text, as offset_ already counts the held-back bytes. With
  // 10 bytes consumed and 2 of them held, base is 8, and an error at index 3 of the joined text is
  // reported at 11.
  std::size_t base = offset_ - pending_.size();
  pending_.clear();
  std::string_view valid = text;
  if (auto error = base::find_utf8_error(text)) {
    if (error->invalid_length) {
      failed_ = true;
      // What came before the bad bytes is still parsed.
      take_text(text.substr(0, error->valid_up_to), out);
      base::Utf8Error shifted = *error;
      shifted.valid_up_to += base;
      return fail(base::describe(shifted));
    }
    // A character that goes on in the next chunk.
    valid = text.substr(0, error->valid_up_to);
    pending_ = std::string(text.substr(error->valid_up_to));
  }
  offset_ = base + text.size();
  take_text(valid, out);
  return {};
}

Status SseParser::finish() {
  if (failed_) return fail("the stream already failed");
  if (!pending_.empty()) {
    failed_ = true;
    return fail(base::describe(base::Utf8Error{offset_ - pending_.size(), std::nullopt}));
  }
  // An unfinished line or event is not delivered.
  line_.clear();
  data_.clear();
  event_type_.clear();
  return {};
}

void SseParser::take_text(std::string_view text, std::vector<SseEvent>& out) {
  // A mark split between chunks still matches here: feed holds its bytes back until the character
  // is whole. Empty text leaves the check open.
  if (!started_ && !text.empty()) {
    started_ = true;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  }
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // The CR has already ended its line. Without this, CRLF would produce an extra empty line and
    // dispatch the event too early, even when the LF opens the next chunk.
    if (after_cr_) {
      after_cr_ = false;
      if (c == '\n') {
        ++i;
        continue;
      }
    }
    // Copy the run up to the next line end in one go.
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      line_.append(text.substr(i));
      return;
    }
    line_.append(text.substr(i, end - i));
    after_cr_ = text[end] == '\r';
    i = end + 1;
    line_done(out);
  }
}

void SseParser::line_done(std::vector<SseEvent>& out) {
  // This view points into line_, which therefore must not be cleared before the end of the
  // function.
  std::string_view line = line_;
  if (line.empty()) {
    // Dispatch.
    if (data_.empty()) {
      event_type_.clear();
    } else {
      // Each data line added its own line feed: "data: a" and "data: b" give "a\nb\n", delivered
      // as "a\nb". A bare "data" line leaves "\n", so an event with empty data is still sent.
      data_.pop_back();  // the last line feed
      SseEvent event;
      event.type = event_type_.empty() ? "message" : std::move(event_type_);
      event.data = std::move(data_);
      // Copied, not moved: the id and the retry time carry over to later events until a new field
      // replaces them.
      event.last_event_id = last_event_id_;
      event.retry = retry_;
      out.push_back(std::move(event));
      data_.clear();
      event_type_.clear();
    }
  } else if (line.front() != ':') {
    std::string_view field = line, value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
      field = line.substr(0, colon);
      value = line.substr(colon + 1);
      // Only one space is dropped, so further leading spaces remain part of the value.
      if (value.starts_with(' ')) value.remove_prefix(1);
    }
    if (field == "data") {
      data_.append(value);
      data_.push_back('\n');
    } else if (field == "event") {
      event_type_ = std::string(value);
    } else if (field == "id") {
      if (value.find('\0') == std::string_view::npos) last_event_id_ = std::string(value);
    } else if (field == "retry") {
      if (all_digits(value)) {
        std::uint64_t n = 0;
        bool overflow = false;
        for (char d : value) {
          // Tested before the multiplication, so that n * 10 + 9 cannot wrap unnoticed. The flag
          // stays set for the remaining digits, and the earlier retry time is then kept.
          if (n > (UINT64_MAX - 9) / 10) overflow = true;
          n = n * 10 + static_cast<std::uint64_t>(d - '0');
        }
        if (!overflow) retry_ = n;
      }
    }
  }
  line_.clear();
}

Status StreamGuard::admit(std::size_t chunk_size) {
  // Added even when the chunk is refused. With a limit of 10, chunks of 6 and 4 pass, and one more
  // byte fails.
  total += chunk_size;
  if (total > limit) return fail(message);
  return {};
}

EventStream::EventStream(Response response, StreamGuard guard)
    : response_(std::move(response)), guard_(std::move(guard)) {}

boost::asio::awaitable<std::optional<SseItem>> EventStream::next() {
  for (;;) {
    // The body is read again only after every queued event has been handed out.
    if (next_ready_ < ready_.size()) co_return SseItem(std::move(ready_[next_ready_++]));
    ready_.clear();
    next_ready_ = 0;
    // Must come before the ended_ test: a failed feed sets both, and the error would otherwise be
    // lost.
    if (pending_error_) {
      std::string error = std::move(*pending_error_);
      pending_error_.reset();
      co_return SseItem(std::move(error));
    }
    if (ended_) co_return std::nullopt;
    auto chunk = co_await response_.next_chunk();
    if (!chunk) {
      ended_ = true;
      co_return SseItem(fmt::format("Transport error: {}", chunk.error().message));
    }
    if (!*chunk) {
      ended_ = true;
      if (auto done = parser_.finish(); !done) co_return SseItem(fmt::format("UTF8 error: {}", done.error()));
      co_return std::nullopt;
    }
    // A chunk that passes the limit is not parsed, so events it would have completed are not
    // delivered.
    if (auto admitted = guard_.admit((*chunk)->size()); !admitted) {
      ended_ = true;
      response_.abort();
      co_return SseItem(fmt::format("Transport error: {}", admitted.error()));
    }
    // A chunk may complete no event; the loop then goes on to read the next one.
    if (auto fed = parser_.feed(**chunk, ready_); !fed) {
      ended_ = true;
      response_.abort();
      // Events completed before the bad bytes are delivered first.
      pending_error_ = fmt::format("UTF8 error: {}", fed.error());
    }
  }
}

}  // namespace tolvek::http
