/*
 * Answers the Listen session requests: creation, heartbeat, pause, end, transcript events and
 * transcription. `serve` registers the routes, and `session_route` binds a session's id to the
 * handler for its action. Handlers look the session up again under `mutex_`, which guards
 * `sessions_` and `ended_order_`, because it may have been dropped since it was routed. No timer
 * runs: a request settles an abandoned session when it comes across it. Control requests and
 * events carry consecutive numbers, by which a resend is told from new work.
 */
#include "local_platform/listen_sessions.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/base64.hpp"
#include "base/uuid.hpp"
#include "json/codec.hpp"
#include "local_platform/error_codes.hpp"
#include "local_platform/json_answers.hpp"
#include "records/listen_session.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;
using test::RecordedRequest;
using test::ScriptedAnswer;

constexpr std::size_t kControlBodyCap = 4 * 1024;
// A demo scenario id is a short name ("en-strength"); anything longer is no scenario.
constexpr std::size_t kScenarioIdCap = 128;
constexpr std::size_t kEventsBodyCap = 1024 * 1024;
// A segment's WAV in base64 (4/3 of its size) and the JSON around it.
constexpr std::size_t kTranscribeBodyCap = 40 * 1024 * 1024;
// Applied to the length of the base64 text in `transcribe`, before anything is decoded.
constexpr std::size_t kWavCap = 25 * 1024 * 1024;
constexpr std::size_t kEventsPerBatch = 32;
// Also bounds the ids a session holds in memory, as `events` stores one for each accepted event.
constexpr std::size_t kEventsPerSession = 200'000;
// Ended sessions stay for a while so that a resent "end" or a repeated creation still gets its
// lease answer.
constexpr std::size_t kEndedSessionsKept = 256;
constexpr std::uint64_t kClassificationLimit = 6;
constexpr std::uint64_t kAutoAnswerLimit = 3;

ScriptedAnswer json_text_answer(std::uint16_t status, std::string body) {
  return test::text_answer(status, "application/json", std::move(body));
}

// Used both for an unknown session and for one of another account, so the answer does not tell the
// two apart.
ScriptedAnswer not_found() { return refused(404, kListenSessionNotFound); }

// The request's body as a JSON object of at most `cap` bytes holding only the given keys.
std::optional<bj::object> body_object(const RecordedRequest& request, std::size_t cap,
                                      std::initializer_list<std::string_view> keys) {
  if (request.body.size() > cap) return std::nullopt;
  boost::system::error_code ec;
  bj::value value = bj::parse(request.body, ec);
  if (ec || !value.is_object()) return std::nullopt;
  // One unknown key refuses the whole body. A missing key is not noticed here, so callers check
  // for the keys they need.
  for (const auto& member : value.as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return std::nullopt;
  }
  return std::move(value.as_object());
}

// Takes the null of a missing key, so a lookup can be passed straight in. Both integer kinds are
// accepted because Boost.JSON parses small numbers as int64; negative numbers and doubles such as
// 5.0 give nothing.
std::optional<std::uint64_t> unsigned_number(const bj::value* value) {
  if (!value) return std::nullopt;
  if (value->is_uint64()) return value->as_uint64();
  if (value->is_int64() && value->as_int64() >= 0) return static_cast<std::uint64_t>(value->as_int64());
  return std::nullopt;
}

// Parses the id and compares it with its own printed form, so another spelling of the same id is
// refused. Ids serve as text keys in `sessions_`, where two spellings would make two sessions.
bool canonical_uuid(const bj::value* value) {
  if (!value || !value->is_string()) return false;
  auto id = base::parse_uuid_hyphenated(value->as_string());
  return id && base::to_string(*id) == std::string_view(value->as_string());
}

bool lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Stops at the largest time instead of overflowing: 10 seconds below the maximum, adding 60 adds
// 10. `t.seconds` must not be negative, or the subtraction itself would overflow.
base::UtcTime plus_seconds(base::UtcTime t, std::uint64_t seconds) {
  const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - t.seconds);
  t.seconds += static_cast<std::int64_t>(std::min(seconds, most));
  return t;
}

// What is kept of an event after `read_event` has checked it; the other five fields are dropped.
struct Event {
  std::string id;
  std::uint64_t seq = 0;
};

// One transcript event exactly as Tolvek writes it: its id, number, source, text digest and length,
// and its times. Nothing of the text itself.
std::optional<Event> read_event(const bj::value& value) {
  const bj::object* event = value.if_object();
  // Seven members, together with the seven lookups below that must each succeed, mean that no
  // further field can be present.
  if (!event || event->size() != 7) return std::nullopt;
  const bj::value* id = event->if_contains("event_id");
  const bj::value* source = event->if_contains("source");
  const bj::value* hash = event->if_contains("content_hash");
  auto seq = unsigned_number(event->if_contains("seq"));
  auto count = unsigned_number(event->if_contains("character_count"));
  auto start = unsigned_number(event->if_contains("start_ms"));
  auto end = unsigned_number(event->if_contains("end_ms"));
  // An event may start and end at the same millisecond. A `seq` of 0 passes here and is refused
  // later by `events`.
  if (!canonical_uuid(id) || !seq || !count || !start || !end || *end < *start) return std::nullopt;
  if (!source || !source->is_string() || (source->as_string() != "microphone" && source->as_string() != "system"))
    return std::nullopt;
  if (!hash || !hash->is_string() || !lower_hex(hash->as_string(), 64)) return std::nullopt;
  return Event{std::string(id->as_string()), *seq};
}

bool is_wav(const std::string& bytes) {
  // 44 bytes is the size of the plain WAV header. Testing the size first also keeps the comparison
  // at offset 8 within the string. The size field between the two marks is not looked at.
  return bytes.size() >= 44 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

// Accepts two lower-case ASCII letters: "en" passes, "EN" and "en-US" do not.
bool language_code(const bj::value& value) {
  if (!value.is_string() || value.as_string().size() != 2) return false;
  return std::all_of(value.as_string().begin(), value.as_string().end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

}  // namespace

ListenSessions::ListenSessions(test::FakePlatform& platform, SpeechToText& speech, Console& console,
                               const base::WallClock& clock, ListenTimes times)
    : platform_(platform), speech_(speech), console_(console), clock_(clock), times_(times) {}

// The handlers capture `this`, so this object must outlive the platform's use of them.
void ListenSessions::serve() {
  platform_.set_api_handler("POST", "sessions",
                            [this](const RecordedRequest& r, const Account& a) { return create(r, a, false); });
  platform_.set_api_handler("POST", "listen-demo/sessions",
                            [this](const RecordedRequest& r, const Account& a) { return create(r, a, true); });
  platform_.set_api_routes_below("POST", "sessions/", [this](const std::string& below) { return session_route(below); });
}

std::optional<std::string> ListenSessions::owner_of(const std::string& session_id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second.owner;
}

// Returns a copy taken under the lock. It does not settle the session first, so the status may
// still read "listening" after the lease has run out.
std::optional<ListenSessions::Session> ListenSessions::session(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

std::optional<test::FakePlatform::ApiHandler> ListenSessions::session_route(const std::string& below) {
  // "<id>/<action>" of a session the backend knows; a session it never made, or has let go of since
  // it ended, is not routed.
  auto split = test::FakePlatform::split_id_and_action(below);
  if (!split) return std::nullopt;
  const std::string id = std::move(split->id);
  const std::string action = std::move(split->action);
  {
    // Locked just for the lookup; the handler returned below takes the lock itself when it runs.
    std::lock_guard lock(mutex_);
    if (!sessions_.contains(id)) return std::nullopt;
  }
  if (action == "heartbeat" || action == "pause" || action == "end")
    return [this, id, action](const RecordedRequest& r, const Account& a) { return control(id, action, r, a); };
  if (action == "events") return [this, id](const RecordedRequest& r, const Account& a) { return events(id, r, a); };
  if (action == "transcribe")
    return [this, id](const RecordedRequest& r, const Account& a) { return transcribe(id, r, a); };
  return std::nullopt;
}

// The caller holds `mutex_`. Ends a session once `abandon_seconds` have passed since its lease ran
// out: with a lease until 1000 and 30 seconds of grace, 1029 leaves it open and 1030 ends it. A
// paused session ends this way too, as pausing does not extend the lease. The early return for
// ended sessions keeps an id from entering `ended_order_` twice.
void ListenSessions::settle_locked(const std::string& id, Session& session, base::UtcTime now) {
  if (session.status == "ended" || now < plus_seconds(session.lease_until, times_.abandon_seconds)) return;
  session.status = "ended";
  ended_order_.push_back(id);
  console_.line(fmt::format("Listen session {} ended: its lease ran out", id));
}

// Tells whether events and audio are accepted. A paused session counts as live while its lease
// runs. The time limit counts from creation, so heartbeats renew the lease but cannot push past
// it.
bool ListenSessions::lease_live_locked(const Session& session, base::UtcTime now) const {
  return session.status != "ended" && now < session.lease_until &&
         now < plus_seconds(session.created_at, times_.listen_limit_minutes * 60);
}

std::string ListenSessions::lease_answer_locked(const std::string& id, const Session& session,
                                                base::UtcTime now) const {
  records::Lease lease;
  // The parse cannot fail: ids become keys of `sessions_` only after `canonical_uuid` has accepted
  // them in `create`.
  lease.session_id = *base::parse_uuid_hyphenated(id);
  lease.demo_scenario_id = session.demo_scenario;
  // A lease that ran out waits for a reconnection: the next heartbeat renews it.
  lease.status = session.status != "ended" && now >= session.lease_until ? "disconnected" : session.status;
  lease.control_seq = session.control_seq;
  lease.event_seq = session.event_seq;
  lease.server_time = now;
  lease.lease_until = session.lease_until;
  lease.classification_limit = kClassificationLimit;
  lease.auto_answer_limit = kAutoAnswerLimit;
  lease.listen_limit_minutes = times_.listen_limit_minutes;
  lease.listen_expires_at = plus_seconds(session.created_at, times_.listen_limit_minutes * 60);
  lease.listen_limit_reached = now >= *lease.listen_expires_at;
  return json::to_text(lease);
}

// The caller holds `mutex_` and must be done with its references to sessions, since this may erase
// them. The session that ended first goes first: the 257th ended one pushes out the first.
// `events` and `transcribe` may settle a session without pruning, so the surplus can wait for a
// later create or control request.
void ListenSessions::prune_locked() {
  while (ended_order_.size() > kEndedSessionsKept) {
    sessions_.erase(ended_order_.front());
    ended_order_.erase(ended_order_.begin());
  }
}

// Opens a session under the id the client chose, with at most one unended session for an account.
// Repeating a creation returns the existing session's lease, even when that session has ended, and
// opens nothing new.
ScriptedAnswer ListenSessions::create(const RecordedRequest& request, const Account& account, bool demo) {
  auto body = demo ? body_object(request, kControlBodyCap, {"id", "scenario_id"})
                   : body_object(request, kControlBodyCap, {"id"});
  const bj::value* id_value = body ? body->if_contains("id") : nullptr;
  // A body that did not read arrives here as a null id and gets the same refusal as a malformed
  // id.
  if (!canonical_uuid(id_value)) return refused(400, kInvalidBody);
  const std::string id(id_value->as_string());
  std::optional<std::string> scenario;
  if (demo) {
    const bj::value* scenario_value = body->if_contains("scenario_id");
    if (!scenario_value || !scenario_value->is_string() || scenario_value->as_string().empty() ||
        scenario_value->as_string().size() > kScenarioIdCap)
      return refused(400, kInvalidBody);
    scenario = std::string(scenario_value->as_string());
  }
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    const base::UtcTime now = clock_.now();
    // Settling the account's sessions first keeps an abandoned one from blocking the new one
    // below. It changes statuses but erases nothing, so the loop over the map stays valid.
    for (auto& [other_id, other] : sessions_)
      if (other.owner == account.id) settle_locked(other_id, other, now);
    auto found = sessions_.find(id);
    if (found != sessions_.end()) {
      // The same session asked for again (a retried creation, or Tolvek settling what it left open).
      if (found->second.owner != account.id) return refused(409, "LISTEN_ALREADY_ACTIVE");
      return json_text_answer(200, lease_answer_locked(id, found->second, now));
    }
    for (const auto& [other_id, other] : sessions_)
      if (other.owner == account.id && other.status != "ended") return refused(409, "LISTEN_ALREADY_ACTIVE");
    Session made;
    made.owner = account.id;
    made.demo_scenario = scenario;
    made.created_at = now;
    made.lease_until = plus_seconds(now, times_.lease_seconds);
    auto placed = sessions_.emplace(id, std::move(made)).first;
    // Built before pruning and while the lock is held, so it describes the session as it was just
    // stored.
    answer = lease_answer_locked(id, placed->second, now);
    prune_locked();
  }
  console_.line(scenario ? fmt::format("Listen demo session {} ({}) opened for {}", id, *scenario, account.email)
                         : fmt::format("Listen session {} opened for {}", id, account.email));
  return json_text_answer(200, std::move(answer));
}

// Each accepted request must carry the number after the last one. After number 4, number 5 is
// accepted; 5 again with the same action repeats the answer, while 5 with another action, or 7, is
// refused. A resent heartbeat does not renew the lease a second time.
ScriptedAnswer ListenSessions::control(const std::string& id, const std::string& action, const RecordedRequest& request,
                                       const Account& account) {
  auto body = body_object(request, kControlBodyCap, {"seq"});
  auto seq = unsigned_number(body ? body->if_contains("seq") : nullptr);
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  // An unknown session is reported before a bad body, although the body has already been parsed
  // outside the lock.
  if (found == sessions_.end() || found->second.owner != account.id) return not_found();
  if (!seq) return refused(400, kInvalidBody);
  Session& session = found->second;
  const base::UtcTime now = clock_.now();
  settle_locked(id, session, now);
  // A resend of the last accepted request (its answer was lost) is answered again, not done twice.
  if (*seq == session.control_seq && *seq != 0 && action == session.last_action)
    return json_text_answer(200, lease_answer_locked(id, session, now));
  // The test for the maximum comes first because adding 1 to it would wrap round to 0.
  if (session.control_seq == std::numeric_limits<std::uint64_t>::max() || *seq != session.control_seq + 1)
    return refused(409, "INVALID_SEQUENCE");
  // The number advances even when the session has ended, so the client's numbering stays in step
  // while the status remains "ended".
  session.control_seq = *seq;
  session.last_action = action;
  if (session.status != "ended") {
    if (action == "heartbeat") {
      // Also resumes a paused session, and one whose lease ran out but which has not been settled
      // yet.
      session.status = "listening";
      session.lease_until = plus_seconds(now, times_.lease_seconds);
    } else if (action == "pause") {
      session.status = "paused";
    } else {
      session.status = "ended";
      // Ending cuts a running lease short at the present moment; the minimum keeps one that ran
      // out earlier from being moved forward.
      session.lease_until = std::min(session.lease_until, now);
      ended_order_.push_back(id);
      console_.line(fmt::format("Listen session {} ended", id));
    }
  }
  // The answer is made before pruning, which may erase sessions and so invalidate `session`.
  std::string answer = lease_answer_locked(id, session, now);
  prune_locked();
  return json_text_answer(200, std::move(answer));
}

// Stores a batch whole or not at all: the checks are finished before the first id is appended. The
// body is parsed between two short locks, so a large batch does not hold up other sessions.
ScriptedAnswer ListenSessions::events(const std::string& id, const RecordedRequest& request, const Account& account) {
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second.owner != account.id) return not_found();
  }
  // `body_object` would refuse this size too, but its empty result would lead to 400 instead of
  // 413.
  if (request.body.size() > kEventsBodyCap) return refused(413, "INVALID_EVENTS");
  auto body = body_object(request, kEventsBodyCap, {"events"});
  const bj::value* list = body ? body->if_contains("events") : nullptr;
  if (!list || !list->is_array() || list->as_array().empty() || list->as_array().size() > kEventsPerBatch)
    return refused(400, "INVALID_EVENTS");
  std::vector<Event> batch;
  for (const bj::value& value : list->as_array()) {
    auto event = read_event(value);
    if (!event) return refused(400, "INVALID_EVENTS");
    batch.push_back(std::move(*event));
  }

  std::lock_guard lock(mutex_);
  auto found = sessions_.find(id);
  // The session may have been pruned while the body was being parsed without the lock.
  if (found == sessions_.end()) return not_found();
  Session& session = found->second;
  const base::UtcTime now = clock_.now();
  settle_locked(id, session, now);
  if (!lease_live_locked(session, now)) return refused(409, "LISTEN_LEASE_REQUIRED");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // Numbers start at 1 and rise by one within the batch. The test for 0 also catches a batch
    // that wraps round after the largest number.
    const bool in_order = batch[i].seq != 0 && (i == 0 || batch[i].seq == batch[i - 1].seq + 1);
    if (!in_order) return refused(409, "INVALID_SEQUENCE");
  }
  // A batch may overlap what is stored but may not leave a gap: with 10 events stored it may start
  // at 11 or earlier, not at 12.
  if (batch.front().seq > session.event_seq + 1) return refused(409, "INVALID_SEQUENCE");
  if (batch.back().seq > kEventsPerSession) return refused(413, "INVALID_EVENTS");
  // Events sent before (a batch resent after its Ack was lost) must be the same ones.
  for (const Event& event : batch)
    if (event.seq <= session.event_seq && session.event_ids[event.seq - 1] != event.id)
      return refused(409, "INVALID_SEQUENCE");
  // Event n has its id at index n - 1, so `event_ids` must grow in step with `event_seq`. With 10
  // stored and a batch of 9 to 12, events 9 and 10 were compared above and are skipped, 11 and 12
  // are appended, and the Ack says 12.
  for (const Event& event : batch) {
    if (event.seq <= session.event_seq) continue;
    session.event_ids.push_back(event.id);
    session.event_seq = event.seq;
  }
  return json_text_answer(200, json::to_text(records::Ack{session.event_seq}));
}

// Checks the session under the lock, then decodes the audio and calls the speech provider without
// it, so a slow transcription does not block heartbeats.
ScriptedAnswer ListenSessions::transcribe(const std::string& id, const RecordedRequest& request,
                                          const Account& account) {
  bool live = false;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end() || found->second.owner != account.id) return not_found();
    const base::UtcTime now = clock_.now();
    settle_locked(id, found->second, now);
    // Decided once, on arrival: a lease that runs out during decoding or transcription does not
    // stop this request.
    live = lease_live_locked(found->second, now);
  }
  if (request.body.size() > kTranscribeBodyCap) return refused(413, kInvalidBody);
  auto body = body_object(request, kTranscribeBodyCap, {"audio", "language"});
  const bj::value* audio = body ? body->if_contains("audio") : nullptr;
  const bj::value* language = body ? body->if_contains("language") : nullptr;
  // The bound is the base64 length of a WAV at the cap: 26,214,400 / 3 gives 8,738,133 whole
  // groups, times 4 plus 4 for the padded last group makes 34,952,536 characters. Text of that
  // length can decode to two bytes over the cap.
  if (!audio || !audio->is_string() || audio->as_string().size() > kWavCap / 3 * 4 + 4 ||
      (language && !language_code(*language)))
    return refused(400, kInvalidBody);
  auto decoded = base::base64_decode(audio->as_string());
  std::string wav = decoded ? std::string(decoded->begin(), decoded->end()) : std::string();
  if (!decoded || !is_wav(wav)) return refused(400, kInvalidBody);
  // Comes after the body checks, so a malformed request gets 400 even when the lease has run out,
  // and the provider is not called without a live lease.
  if (!live) return refused(409, "LISTEN_LEASE_REQUIRED");
  std::optional<std::string> code;
  if (language) code = std::string(language->as_string());
  // Without a language in the request, `code` stays empty. A failure is passed on with the status
  // and code the provider call returned.
  auto text = speech_.transcribe(wav, code);
  if (!text) return refused(text.error().status, text.error().code);
  return json_text_answer(200, bj::serialize(bj::object{{"text", *text}}));
}

}  // namespace tolvek::local_platform
