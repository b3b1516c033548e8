/*
 * Keeps envelopes posted over HTTP in memory so that a test can wait for them and read them back.
 * The constructor registers one POST handler, which parses the body, checks the key and content
 * type, records the attempt, then takes the next scripted answer or stores the envelope. The
 * handler and the reading methods share the lists under mutex_, and the handler signals changed_
 * to wake the waiting methods. Readers get copies, so a result stays valid while further posts
 * arrive.
 */
#include "support/fake_ingestion/fake_ingestion.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

namespace tolvek::test {
namespace json = boost::json;
namespace {

// Valid JSON that is no object, such as [1], is refused just like text that does not parse.
std::optional<json::object> object_line(std::string_view line) {
  boost::system::error_code ec;
  json::value value = json::parse(line, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

}  // namespace

// The pointer goes into items, so it holds only as long as this envelope lives and its items are
// not changed. Items without a string "type" are passed over.
const EnvelopeItem* StoredEnvelope::item(std::string_view type) const {
  for (const EnvelopeItem& entry : items) {
    const json::value* value = entry.header.if_contains("type");
    if (value && value->is_string() && value->get_string() == type) return &entry;
  }
  return nullptr;
}

std::optional<StoredEnvelope> parse_envelope(std::string_view body) {
  StoredEnvelope out;
  out.raw = std::string(body);
  std::size_t eol = body.find('\n');
  // Without a line end eol is npos and substr takes the whole body, so a lone header line is a
  // valid envelope with no items.
  auto header = object_line(body.substr(0, eol));
  if (!header) return std::nullopt;
  out.header = std::move(*header);
  std::size_t at = eol == std::string_view::npos ? body.size() : eol + 1;
  while (at < body.size()) {
    eol = body.find('\n', at);
    // An item's header line must end in a newline even when its payload is empty; a body that
    // stops inside the header is refused.
    if (eol == std::string_view::npos) return std::nullopt;
    auto item_header = object_line(body.substr(at, eol - at));
    if (!item_header) return std::nullopt;
    at = eol + 1;
    EnvelopeItem item{std::move(*item_header), {}};
    // A payload of stated length may itself contain newlines. With length 3, the bytes "a\nb" are
    // one payload, and the next item starts after the newline that follows it.
    if (const json::value* length = item.header.if_contains("length")) {
      if (!length->is_int64() || length->as_int64() < 0) return std::nullopt;
      const auto n = static_cast<std::size_t>(length->as_int64());
      // Comparing with what is left, instead of adding n to at, keeps a huge length from wrapping
      // around.
      if (n > body.size() - at) return std::nullopt;
      item.payload = std::string(body.substr(at, n));
      at += n;
      // The newline after the payload may be missing only at the very end of the body.
      if (at < body.size()) {
        if (body[at] != '\n') return std::nullopt;
        ++at;
      }
    } else {
      eol = body.find('\n', at);
      const std::size_t end = eol == std::string_view::npos ? body.size() : eol;
      item.payload = std::string(body.substr(at, end - at));
      at = eol == std::string_view::npos ? body.size() : eol + 1;
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

FakeIngestion::FakeIngestion() {
  server_.set_handler("POST", fmt::format("/api/{}/envelope/", project), [this](const RecordedRequest& request) {
    const std::string auth = request.header("X-Sentry-Auth");
    auto envelope = parse_envelope(request.body);
    // The key must be followed by a comma or end the header, so a longer key that merely starts
    // with public_key does not match.
    const bool keyed = auth.find(fmt::format("sentry_key={},", public_key)) != std::string::npos ||
                       auth.ends_with(fmt::format("sentry_key={}", public_key));
    std::lock_guard lock(mutex_);
    if (!keyed || !envelope || request.header("Content-Type") != "application/x-sentry-envelope") {
      ++refused_;
      changed_.notify_all();
      return text_answer(keyed ? 400 : 401, "application/json", R"({"detail":"refused"})");
    }
    envelope->auth = auth;
    // Recorded before the script is looked at, so an attempt counts whatever answer it gets; posts
    // refused above are not in this list. It is a copy because the envelope may be moved into
    // stored_ below.
    attempts_.push_back(*envelope);
    IngestionAnswer answer;
    // With the script used up, answer keeps its default kind, store.
    if (!script_.empty()) {
      answer = script_.front();
      script_.pop_front();
    }
    changed_.notify_all();
    switch (answer.kind) {
      case IngestionAnswer::Kind::store: break;
      case IngestionAnswer::Kind::status:
        return text_answer(answer.status, "application/json", R"({"detail":"scripted"})");
      case IngestionAnswer::Kind::no_answer: {
        ScriptedAnswer none;
        none.stall_before_head = true;
        return none;
      }
      case IngestionAnswer::Kind::drop_connection: {
        ScriptedAnswer none;
        none.close_before_head = true;
        return none;
      }
    }
    stored_.push_back(std::move(*envelope));
    changed_.notify_all();
    return text_answer(200, "application/json", R"({"id":"stored"})");
  });
}

std::string FakeIngestion::dsn() const { return dsn_with_key(public_key); }

std::string FakeIngestion::dsn_with_key(std::string_view key) const {
  return fmt::format("http://{}@127.0.0.1:{}/{}", key, server_.port(), project);
}

std::vector<StoredEnvelope> FakeIngestion::envelopes() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::size_t FakeIngestion::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

void FakeIngestion::script(std::vector<IngestionAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier script instead of adding to it.
  script_.assign(answers.begin(), answers.end());
}

std::vector<StoredEnvelope> FakeIngestion::attempts() const {
  std::lock_guard lock(mutex_);
  return attempts_;
}

std::size_t FakeIngestion::attempt_count() const {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

bool FakeIngestion::wait_for(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is checked before the first wait and again at the limit, so envelopes that came
  // earlier count and a count of 0 returns at once.
  return changed_.wait_for(lock, limit, [&] { return stored_.size() >= count; });
}

std::vector<StoredEnvelope> FakeIngestion::envelopes_with(std::string_view type) const {
  std::lock_guard lock(mutex_);
  std::vector<StoredEnvelope> out;
  for (const StoredEnvelope& envelope : stored_)
    if (envelope.item(type)) out.push_back(envelope);
  return out;
}

bool FakeIngestion::wait_for_items(std::string_view type, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    std::size_t found = 0;
    // Counts envelopes, not items: one envelope with two items of the type adds 1.
    for (const StoredEnvelope& envelope : stored_) found += envelope.item(type) ? 1 : 0;
    return found >= count;
  });
}

}  // namespace tolvek::test
