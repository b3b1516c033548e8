#pragma once
// A crash-report ingestion service on 127.0.0.1: it accepts envelopes posted to its one project with
// its public key, and keeps them, parsed, for the test to look at.

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_server/fake_server.hpp"

namespace tolvek::test {

struct EnvelopeItem {
  boost::json::object header;
  std::string payload;
};

struct StoredEnvelope {
  boost::json::object header;
  std::vector<EnvelopeItem> items;
  std::string auth;  // the X-Sentry-Auth header
  std::string raw;   // the body as posted

  // The first item of that type, or nothing.
  const EnvelopeItem* item(std::string_view type) const;
};

// An envelope's items: a header line, then per item a header line and its payload (of the item's
// "length", or up to the line's end without one). Nothing when the text is not of that shape.
std::optional<StoredEnvelope> parse_envelope(std::string_view body);

// How the service answers one post instead of storing it.
struct IngestionAnswer {
  enum class Kind { store, status, no_answer, drop_connection };
  Kind kind = Kind::store;
  std::uint16_t status = 200;  // for Kind::status

  static IngestionAnswer answer_status(std::uint16_t code) { return {Kind::status, code}; }
  static IngestionAnswer no_answer() { return {Kind::no_answer, 0}; }  // until the client gives up
  static IngestionAnswer drop_connection() { return {Kind::drop_connection, 0}; }
};

class FakeIngestion {
 public:
  FakeIngestion();

  // "http://<key>@127.0.0.1:<port>/<project>".
  std::string dsn() const;
  // A DSN of this service with another key: posts with it are refused (401) and counted.
  std::string dsn_with_key(std::string_view key) const;

  std::vector<StoredEnvelope> envelopes() const;
  // Posts refused for a wrong key or an unreadable envelope.
  std::size_t refused() const;
  // The next posts (with the right key) are answered so, one each, in order; then they are stored
  // again.
  void script(std::vector<IngestionAnswer> answers);
  // Every post that reached the service, stored or not, in order of arrival.
  std::vector<StoredEnvelope> attempts() const;
  std::size_t attempt_count() const;
  // Waits until `count` envelopes are stored; false when the limit passes first.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit) const;
  // The stored envelopes with an item of that type ("event", "session", "attachment"), and the wait
  // for `count` of them.
  std::vector<StoredEnvelope> envelopes_with(std::string_view type) const;
  bool wait_for_items(std::string_view type, std::size_t count, std::chrono::milliseconds limit) const;

  static constexpr std::string_view public_key = "0123456789abcdef0123456789abcdef";
  static constexpr std::string_view project = "4242";

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<StoredEnvelope> stored_;
  std::size_t refused_ = 0;
  std::deque<IngestionAnswer> script_;
  std::vector<StoredEnvelope> attempts_;
  FakeServer server_;  // last: stopped before what its handler uses goes
};

}  // namespace tolvek::test
