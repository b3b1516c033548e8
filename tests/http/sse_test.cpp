/*
 * Tests the event-stream parser, the size guard and the content-type check on strings in memory,
 * with no network involved. Parser tests go through parse_in_pieces(), which cuts a body into
 * chunks and collects events and error, and describe(), which turns the events into text that can
 * be compared in one step.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/sse.hpp"

namespace tolvek::http {
namespace {

using namespace std::string_literals;

struct Parsed {
  std::vector<SseEvent> events;
  std::string error;
};

// The piece size must be above 0, or the loop would never advance. Events gathered before an error
// stay in the result, which lets a test check both.
Parsed parse_in_pieces(const std::string& body, std::size_t piece) {
  SseParser parser;
  Parsed parsed;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    auto fed = parser.feed(std::string_view(body).substr(i, piece), parsed.events);
    if (!fed) {
      parsed.error = fed.error();
      return parsed;
    }
  }
  // The end of the body has to be announced: a character still waiting for its last byte becomes
  // an error only now.
  if (auto done = parser.finish(); !done) parsed.error = done.error();
  return parsed;
}

std::string describe(const std::vector<SseEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    // One line per event: type, data, last id and retry, with a dash when no retry time is known.
    // An event with data a and nothing else reads message|a||-.
    out += e.type + "|" + e.data + "|" + e.last_event_id + "|" + (e.retry ? std::to_string(*e.retry) : "-") + "\n";
  }
  return out;
}

struct Case {
  const char* name;
  // A std::string and not a C string, because one body contains a NUL and must keep what follows
  // it.
  std::string body;
  std::string expected;  // describe() of the events
};

TEST(SseParser, FollowsTheEventStreamRulesWhateverTheChunking) {
  const std::vector<Case> cases = {
      {"lf", "data: a\n\n", "message|a||-\n"},
      {"crlf", "data: a\r\n\r\n", "message|a||-\n"},
      {"cr", "data: a\r\rdata: b\r\r", "message|a||-\nmessage|b||-\n"},
      {"mixed ends", "data: a\r\ndata: b\n\r\n", "message|a\nb||-\n"},
      {"one space removed only", "data:  two\n\ndata:none\n\n", "message| two||-\nmessage|none||-\n"},
      {"comments ignored", ": keep-alive\n:\ndata: x\n\n", "message|x||-\n"},
      {"field without colon", "data\n\n", "message|||-\n"},  // one empty data line: an event with empty data
      {"empty data twice", "data\ndata\n\n", "message|\n||-\n"},
      {"event type then default again", "event: delta\ndata: 1\n\ndata: 2\n\n", "delta|1||-\nmessage|2||-\n"},
      {"id persists, NUL id ignored", "id: 7\ndata: a\n\nid: x\0y\ndata: b\n\n"s, "message|a|7|-\nmessage|b|7|-\n"},
      {"retry digits only", "retry: 1500\ndata: a\n\nretry: 2x\ndata: b\n\n", "message|a||1500\nmessage|b||1500\n"},
      {"unknown fields ignored", "foo: bar\ndata: a\n\n", "message|a||-\n"},
      {"event without data is not dispatched", "event: ping\n\ndata: a\n\n", "message|a||-\n"},
      {"unterminated last event dropped", "data: a\n\ndata: b\n", "message|a||-\n"},
      {"bom skipped at start", "\xEF\xBB\xBF" "data: a\n\n", "message|a||-\n"},
      {"bom later is data", "data: \xEF\xBB\xBFx\n\n", "message|\xEF\xBB\xBFx||-\n"},
      {"done marker", "data: [DONE]\n\n", "message|[DONE]||-\n"},
      {"multibyte", "data: gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80\n\n", "message|gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80||-\n"},
  };
  for (const auto& c : cases) {
    // The same events for every way of cutting the body into chunks, down to single bytes.
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, c.body.size()}) {
      // A piece as long as the body feeds it in one go; an empty body would make that 0, which
      // parse_in_pieces() cannot take.
      if (piece == 0) continue;
      Parsed parsed = parse_in_pieces(c.body, piece);
      EXPECT_EQ(parsed.error, "") << c.name << " piece " << piece;
      EXPECT_EQ(describe(parsed.events), c.expected) << c.name << " piece " << piece;
    }
  }
}

TEST(SseParser, InvalidUtf8IsAnErrorAfterTheEventsBeforeIt) {
  Parsed bad = parse_in_pieces("data: a\n\ndata: \xFF\n\n", 4);
  EXPECT_EQ(describe(bad.events), "message|a||-\n");
  EXPECT_NE(bad.error, "");
  // A character cut off by the end of the body.
  Parsed cut = parse_in_pieces("data: a\n\ndata: \xC3", 100);
  // The body ends on the first byte of a two-byte character, and the unfinished event is not
  // delivered.
  EXPECT_EQ(describe(cut.events), "message|a||-\n");
  EXPECT_NE(cut.error, "");
}

TEST(StreamGuard, AdmitsUpToTheLimitAndRefusesEverythingAfter) {
  StreamGuard guard;
  EXPECT_TRUE(guard.admit(8'388'000));
  // 8,388,000 and 608 add up to the limit exactly, so the guard counts across calls and refuses
  // only what goes beyond it.
  EXPECT_TRUE(guard.admit(608));  // exactly 8,388,608
  auto over = guard.admit(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Capture response exceeded the stream limit");
  EXPECT_FALSE(guard.admit(0));  // the total never goes back down
  StreamGuard other{.limit = 16, .message = "too big"};
  // The refusal carries the guard's own message unchanged.
  EXPECT_EQ(other.admit(17).error(), "too big");
}

}  // namespace
}  // namespace tolvek::http

namespace tolvek::http {
namespace {

// Parameters may follow the type, even after a tab, but a matching start is not enough: a byte
// outside ASCII further on still refuses the whole value.
TEST(EventStreamContentType, PrefixIsCaseSensitiveAndOnlyPrintableAscii) {
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream"));
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream; charset=utf-8"));
  EXPECT_TRUE(is_event_stream_content_type("text/event-stream;\tcharset=utf-8"));
  EXPECT_FALSE(is_event_stream_content_type("TEXT/EVENT-STREAM"));
  EXPECT_FALSE(is_event_stream_content_type("application/json"));
  EXPECT_FALSE(is_event_stream_content_type(" text/event-stream"));
  EXPECT_FALSE(is_event_stream_content_type("text/event-stream; x=\xC3\xA9"));
  EXPECT_FALSE(is_event_stream_content_type(""));
}

}  // namespace
}  // namespace tolvek::http
