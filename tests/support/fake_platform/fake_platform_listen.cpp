/*
 * Plays the platform's side of listening sessions: it creates them, applies numbered control
 * steps, stores events, and answers transcriptions and telemetry. The constructor registers the
 * routes; requests below "sessions/" are resolved by session_route when they arrive, as the ids
 * are not known beforehand. All handlers and setters share one mutex and the sessions_ map.
 * Scripted failures strike before a session changes, while dropped and held answers come after it,
 * so a client's retry meets a platform that has already moved on.
 */
#include "support/fake_platform/fake_platform_listen.hpp"

#include <boost/json.hpp>

#include "base/clock.hpp"
#include "base/rfc3339.hpp"
#include "base/uuid.hpp"

namespace tolvek::test {
namespace {

namespace bj = boost::json;

ScriptedAnswer json_answer(std::uint16_t status, const bj::value& body) {
  return text_answer(status, "application/json", bj::serialize(body));
}

// Codes not named here are answered as 409, the sequence, event and telemetry refusals among them.
std::uint16_t status_of(const std::string& code) {
  if (code == "RATE_LIMITED") return 429;
  if (code == "PLATFORM_UNAVAILABLE" || code == "SERVICE_UNAVAILABLE") return 503;
  return 409;
}

ScriptedAnswer platform_error(const std::string& code) {
  return json_answer(status_of(code), bj::object{{"error", bj::object{{"code", code}}}});
}

std::optional<bj::object> body_object(const std::string& body) {
  boost::system::error_code ec;
  bj::value v = bj::parse(body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.as_object();
}

// Only whole seconds are added; the fraction of now stays.
std::string wall_time(base::UtcTime now, std::int64_t plus_seconds) {
  now.seconds += plus_seconds;
  return base::format_rfc3339_nanos(now);
}

// Used after the request has taken effect, so that the client loses the answer and not the work.
ScriptedAnswer dropped() {
  ScriptedAnswer answer;
  answer.close_before_head = true;
  return answer;
}

// The counterpart of dropped: the answer is flagged to stall before its head instead of closing.
ScriptedAnswer held() {
  ScriptedAnswer answer;
  answer.stall_before_head = true;
  return answer;
}

}  // namespace

// Says whether this request should fail and uses up one turn. With times 2 the first two calls are
// true and the third is false; a negative count never runs out; 0 or an empty code means no
// failure. The code stays set, so callers may read it after the call.
bool FakeListenPlatform::Countdown::take() {
  if (times == 0 || code.empty()) return false;
  if (times > 0) --times;
  return true;
}

// The handlers capture this object, so it has to outlive the platform's use of them.
FakeListenPlatform::FakeListenPlatform(FakePlatform& platform) : platform_(platform) {
  platform_.set_api_handler("POST", "sessions", [this](const RecordedRequest& r, const FakePlatform::Account& a) {
    return create(r, a, false);
  });
  platform_.set_api_handler("POST", "listen-demo/sessions",
                            [this](const RecordedRequest& r, const FakePlatform::Account& a) { return create(r, a, true); });
  platform_.set_api_handler("POST", "session-telemetry", [this](const RecordedRequest& r, const FakePlatform::Account&) {
    auto body = body_object(r.body);
    std::lock_guard lock(mutex_);
    // Only the presence of sessionId is checked, not whether such a session exists.
    if (!body || !body->if_contains("sessionId")) return platform_error("INVALID_TELEMETRY");
    telemetry_.push_back(*body);
    ScriptedAnswer answer = json_answer(200, bj::object{{"accepted", true}});
    answer.head_delay = telemetry_delay_;
    return answer;
  });
  platform_.set_api_routes_below("POST", "sessions/", [this](const std::string& below) { return session_route(below); });
}

std::optional<FakeListenPlatform::Session> FakeListenPlatform::session(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Puts a session in place without a request, over one that has the same id.
void FakeListenPlatform::add_session(const std::string& id, Session session) {
  std::lock_guard lock(mutex_);
  sessions_[id] = std::move(session);
}

// Counts for leases written from now on; a lease already sent keeps its end.
void FakeListenPlatform::set_lease_seconds(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  lease_seconds_ = seconds;
}
void FakeListenPlatform::fail_creation(const std::string& code, int times) {
  std::lock_guard lock(mutex_);
  creation_failure_ = {code, times};
}
// Asked for "heartbeat", "pause", "end" and "events"; creation and transcription do not look here.
// A negative count drops until it is set anew, 0 stops it.
void FakeListenPlatform::drop_answers(const std::string& action, int times) {
  std::lock_guard lock(mutex_);
  drops_[action] = times;
}
// Asked for "create", "heartbeat", "pause" and "end". The count works as in drop_answers.
void FakeListenPlatform::hold_answers(const std::string& action, int times) {
  std::lock_guard lock(mutex_);
  holds_[action] = times;
}
// New sessions start with this status, and existing ones take it over at their next new heartbeat.
void FakeListenPlatform::set_answer_status(const std::string& status) {
  std::lock_guard lock(mutex_);
  answer_status_ = status;
}
// Shifts only the number written into leases. With a session at 3 and a skew of 2 the lease says
// 5, while control still expects 4 next.
void FakeListenPlatform::set_control_seq_skew(std::uint64_t skew) {
  std::lock_guard lock(mutex_);
  skew_ = skew;
}
void FakeListenPlatform::fail_events(const std::string& code, int times) {
  std::lock_guard lock(mutex_);
  events_failure_ = {code, times};
}
// Lowers the acknowledged number in the events answer; the events themselves are stored in full.
void FakeListenPlatform::set_ack_shortfall(std::uint64_t shortfall) {
  std::lock_guard lock(mutex_);
  ack_shortfall_ = shortfall;
}
void FakeListenPlatform::set_transcript_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  transcript_text_ = text;
}
// While set, a transcription that names a language is refused as an invalid body, whatever else is
// scripted.
void FakeListenPlatform::set_refuse_language(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_language_ = refuse;
}
void FakeListenPlatform::fail_transcription(const std::string& code, int times) {
  std::lock_guard lock(mutex_);
  transcription_failure_ = {code, times};
}
void FakeListenPlatform::set_transcription_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  transcription_delay_ = delay;
}
void FakeListenPlatform::set_telemetry_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  telemetry_delay_ = delay;
}
std::vector<bj::object> FakeListenPlatform::telemetry() const {
  std::lock_guard lock(mutex_);
  return telemetry_;
}
std::vector<bj::object> FakeListenPlatform::transcription_bodies() const {
  std::lock_guard lock(mutex_);
  return transcription_bodies_;
}

// The caller holds mutex_. Every true answer uses up one of the counted drops, so it must be asked
// once per request.
bool FakeListenPlatform::drop_locked(const std::string& action) {
  auto it = drops_.find(action);
  if (it == drops_.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

bool FakeListenPlatform::hold_locked(const std::string& action) {
  auto it = holds_.find(action);
  if (it == holds_.end() || it->second == 0) return false;
  if (it->second > 0) --it->second;
  return true;
}

// Builds the answer shared by creation and control from the session's current state. The caller
// holds mutex_ and has to apply its change first, or the lease shows the old numbers.
bj::object FakeListenPlatform::lease_locked(const std::string& id, const Session& session) const {
  const base::UtcTime now = base::system_wall_clock().now();
  bj::object lease{{"session_id", id},
                   {"status", session.status},
                   {"control_seq", session.control_seq + skew_},
                   {"event_seq", session.event_seq},
                   {"server_time", wall_time(now, 0)},
                   {"lease_until", wall_time(now, static_cast<std::int64_t>(lease_seconds_))},
                   {"classification_limit", 6},
                   {"auto_answer_limit", 3},
                   {"classification_ages_ms", bj::array{}},
                   {"auto_answer_ages_ms", bj::array{}},
                   {"listen_limit_reached", false}};
  // A demo session names its scenario and carries no time limit. For others the 90 minutes count
  // from this answer, so the end moves on with each lease.
  if (session.scenario_id) {
    lease["demo_scenario_id"] = *session.scenario_id;
  } else {
    lease["listen_limit_minutes"] = 90;
    lease["listen_expires_at"] = wall_time(now, 90 * 60);
  }
  return lease;
}

// An unknown id, an unknown action or a malformed path gives no handler.
std::optional<FakePlatform::ApiHandler> FakeListenPlatform::session_route(const std::string& below) {
  // "<id>/<action>" of a session the platform knows.
  auto split = FakePlatform::split_id_and_action(below);
  if (!split) return std::nullopt;
  const std::string id = std::move(split->id);
  const std::string action = std::move(split->action);
  {
    std::lock_guard lock(mutex_);
    // The lock is released before the handler runs, and the handlers then use sessions_.at(id).
    // They rely on sessions staying in the map once they are there.
    if (!sessions_.contains(id)) return std::nullopt;
  }
  if (action == "heartbeat" || action == "pause" || action == "end")
    return [this, id, action](const RecordedRequest& r, const FakePlatform::Account& a) { return control(id, action, r, a); };
  if (action == "events")
    return [this, id](const RecordedRequest& r, const FakePlatform::Account& a) { return events(id, r, a); };
  if (action == "transcribe")
    return [this, id](const RecordedRequest& r, const FakePlatform::Account& a) { return transcribe(id, r, a); };
  return std::nullopt;
}

// Creation can be repeated: the same account with the same id gets a lease for the session as it
// stands, with nothing reset and the scenario of the first request kept.
ScriptedAnswer FakeListenPlatform::create(const RecordedRequest& request, const FakePlatform::Account& account,
                                          bool demo) {
  auto body = body_object(request.body);
  const bj::value* id_value = body ? body->if_contains("id") : nullptr;
  if (!id_value || !id_value->is_string() || !base::parse_uuid_hyphenated(id_value->as_string()))
    return json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
  const std::string id(id_value->as_string());
  std::optional<std::string> scenario;
  if (demo) {
    const bj::value* s = body->if_contains("scenario_id");
    if (!s || !s->is_string()) return json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
    scenario = std::string(s->as_string());
  }
  bool hold = false;
  bj::object lease;
  {
    std::lock_guard lock(mutex_);
    // Comes before the session is made, so a retry after a scripted failure starts from nothing.
    if (creation_failure_.take()) return platform_error(creation_failure_.code);
    auto it = sessions_.find(id);
    // An id that belongs to another account is refused and that session is left alone.
    if (it != sessions_.end() && it->second.owner != account.id) return platform_error("LISTEN_ALREADY_ACTIVE");
    if (it == sessions_.end()) {
      Session made;
      made.owner = account.id;
      made.scenario_id = scenario;
      made.status = answer_status_;
      it = sessions_.emplace(id, std::move(made)).first;
    }
    lease = lease_locked(id, it->second);
    // Asked once the session exists: a client that gives up on the held answer and tries again
    // finds its session.
    hold = hold_locked("create");
  }
  if (hold) return held();
  return json_answer(200, lease);
}

// Applies heartbeat, pause and end under a sequence number. With control_seq at 4, a request with
// 4 is a repeat and only gets the lease, 5 is applied, and 6 or 3 is refused as INVALID_SEQUENCE.
ScriptedAnswer FakeListenPlatform::control(const std::string& id, const std::string& action,
                                           const RecordedRequest& request, const FakePlatform::Account& account) {
  auto body = body_object(request.body);
  const bj::value* seq_value = body ? body->if_contains("seq") : nullptr;
  if (!seq_value || (!seq_value->is_uint64() && !seq_value->is_int64()))
    return json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
  // to_number throws for a negative number, so seq has to be at least 0.
  const std::uint64_t seq = seq_value->to_number<std::uint64_t>();
  std::lock_guard lock(mutex_);
  Session& session = sessions_.at(id);
  if (session.owner != account.id) return json_answer(403, bj::object{{"error", bj::object{{"code", "FORBIDDEN"}}}});
  if (seq != session.control_seq) {
    if (seq != session.control_seq + 1) return platform_error("INVALID_SEQUENCE");
    session.control_seq = seq;
    // Repeats do not get here, so the list holds each applied step once, in order.
    session.actions.push_back(action);
    if (action == "end")
      session.status = "ended";
    else if (action == "pause")
      session.status = "paused";
    else if (session.status != "ended")
      session.status = answer_status_;
  }
  // Built after the step is applied and before an answer is dropped or held, so a client that
  // sends the same seq again is recognised as repeating.
  bj::object lease = lease_locked(id, session);
  // A drop goes before a hold; with both scripted for an action, the drops are used up first.
  if (drop_locked(action)) return dropped();
  if (hold_locked(action)) return held();
  return json_answer(200, lease);
}

// Takes 1 to 32 events whose numbers continue the session's own without a gap.
ScriptedAnswer FakeListenPlatform::events(const std::string& id, const RecordedRequest& request,
                                          const FakePlatform::Account& account) {
  auto body = body_object(request.body);
  const bj::value* list = body ? body->if_contains("events") : nullptr;
  if (!list || !list->is_array() || list->as_array().empty() || list->as_array().size() > 32)
    return platform_error("INVALID_EVENTS");
  std::lock_guard lock(mutex_);
  Session& session = sessions_.at(id);
  if (session.owner != account.id) return json_answer(403, bj::object{{"error", bj::object{{"code", "FORBIDDEN"}}}});
  // Nothing has been stored yet, so the client can send the same batch again after this failure.
  if (events_failure_.take()) return platform_error(events_failure_.code);
  // Events are stored one at a time. With event_seq at 4 and a batch of 5, 6 and 8, the first two
  // are kept and the third is refused.
  for (const bj::value& event : list->as_array()) {
    if (!event.is_object()) return platform_error("INVALID_EVENTS");
    const bj::value* seq = event.as_object().if_contains("seq");
    if (!seq || !seq->is_number() || seq->to_number<std::uint64_t>() != session.event_seq + 1)
      return platform_error("INVALID_SEQUENCE");
    session.event_seq += 1;
    session.events.push_back(event.as_object());
  }
  // Held at 0, as the unsigned difference would wrap: 10 stored with a shortfall of 2 acknowledges
  // 8, 3 with a shortfall of 5 acknowledges 0.
  const std::uint64_t acked = session.event_seq >= ack_shortfall_ ? session.event_seq - ack_shortfall_ : 0;
  // The events are stored by now, so a resend of the same batch no longer continues the sequence
  // and is refused.
  if (drop_locked("events")) return dropped();
  return json_answer(200, bj::object{{"seq", acked}});
}

// The owner is checked before the audio, so a foreign account learns nothing about its body.
ScriptedAnswer FakeListenPlatform::transcribe(const std::string& id, const RecordedRequest& request,
                                              const FakePlatform::Account& account) {
  auto body = body_object(request.body);
  std::lock_guard lock(mutex_);
  if (sessions_.at(id).owner != account.id)
    return json_answer(403, bj::object{{"error", bj::object{{"code", "FORBIDDEN"}}}});
  const bj::value* audio = body ? body->if_contains("audio") : nullptr;
  if (!audio || !audio->is_string()) return json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
  // Kept before the answer is chosen, so requests that end in a scripted refusal can be read back
  // as well.
  transcription_bodies_.push_back(*body);
  ScriptedAnswer answer;
  // The language refusal is tested first and leaves the count of scripted failures untouched.
  if (refuse_language_ && body->contains("language"))
    answer = json_answer(400, bj::object{{"error", bj::object{{"code", "INVALID_BODY"}}}});
  else if (transcription_failure_.take())
    answer = platform_error(transcription_failure_.code);
  else
    answer = json_answer(200, bj::object{{"text", transcript_text_}});
  // Set last because each branch above assigns a whole new answer. Scripted refusals are delayed
  // like results; the early returns for the owner and the audio are not.
  answer.head_delay = transcription_delay_;
  return answer;
}

}  // namespace tolvek::test
