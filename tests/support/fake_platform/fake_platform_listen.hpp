#pragma once
// The platform's Listen session API on the fake platform: session creation (regular and demo, the
// same id answering its current lease again), the control actions "heartbeat", "pause" and "end"
// with their sequence rule (a resent number gets the same answer), transcript events with their
// Ack, segment transcription, and "session-telemetry". Leases last `lease_seconds` on the wall
// clock. The fault modes are those a Listen session must live through: refused or failing
// creation, answers dropped after the platform acted on them, a "disconnected" status, a wrong
// control number, lease-required and short Acks for events, a refused "language", slow answers and
// answers held back for good.

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::test {

class FakeListenPlatform {
 public:
  explicit FakeListenPlatform(FakePlatform& platform);
  FakeListenPlatform(const FakeListenPlatform&) = delete;
  FakeListenPlatform& operator=(const FakeListenPlatform&) = delete;

  struct Session {
    std::string owner;
    std::string status = "listening";
    std::uint64_t control_seq = 0;
    std::uint64_t event_seq = 0;
    std::optional<std::string> scenario_id;
    std::vector<std::string> actions;  // the accepted control actions, in order
    std::vector<boost::json::object> events;
  };
  std::optional<Session> session(const std::string& id) const;
  // A session the platform already knows (left over by an earlier run).
  void add_session(const std::string& id, Session session);

  void set_lease_seconds(std::uint64_t seconds);
  // The next creations are refused with this platform code (status 429 for "RATE_LIMITED", 503 for
  // the unavailability codes, 409 otherwise); `times` -1: all.
  void fail_creation(const std::string& code, int times = -1);
  // The next `times` requests of the action ("heartbeat", "pause", "end", "events") are acted on,
  // then their connection is closed without an answer.
  void drop_answers(const std::string& action, int times);
  // The next `times` requests of the action ("create" for a creation of either kind, "heartbeat",
  // "pause", "end") are acted on, then never answered: the connection stays open, silent, until
  // the client goes away (an answer lost to a platform that hangs, or to a client killed meanwhile).
  void hold_answers(const std::string& action, int times);
  // The status of the leases answered from now on ("listening" at start).
  void set_answer_status(const std::string& status);
  // Answers carry a control number this much above the accepted one.
  void set_control_seq_skew(std::uint64_t skew);
  // The next `times` event uploads are refused with the code.
  void fail_events(const std::string& code, int times = -1);
  // Acks name a number this much below the batch's last.
  void set_ack_shortfall(std::uint64_t shortfall);
  // Transcription: the text, a refusal of "language" ("INVALID_BODY"), a code for the next
  // `times`, and a delay before each answer.
  void set_transcript_text(const std::string& text);
  void set_refuse_language(bool refuse);
  void fail_transcription(const std::string& code, int times = -1);
  void set_transcription_delay(std::chrono::milliseconds delay);
  // "session-telemetry": the delay before each answer, and what was accepted.
  void set_telemetry_delay(std::chrono::milliseconds delay);
  std::vector<boost::json::object> telemetry() const;
  std::vector<boost::json::object> transcription_bodies() const;

 private:
  struct Countdown {
    std::string code;
    int times = 0;
    bool take();
  };
  ScriptedAnswer create(const RecordedRequest& request, const FakePlatform::Account& account, bool demo);
  ScriptedAnswer control(const std::string& id, const std::string& action, const RecordedRequest& request,
                         const FakePlatform::Account& account);
  ScriptedAnswer events(const std::string& id, const RecordedRequest& request, const FakePlatform::Account& account);
  ScriptedAnswer transcribe(const std::string& id, const RecordedRequest& request,
                            const FakePlatform::Account& account);
  // The handler of a session's path below "sessions/" ("<id>/heartbeat", "<id>/events", ...), or
  // none when the platform knows no such session or path.
  std::optional<FakePlatform::ApiHandler> session_route(const std::string& below);
  boost::json::object lease_locked(const std::string& id, const Session& session) const;
  bool drop_locked(const std::string& action);
  bool hold_locked(const std::string& action);

  FakePlatform& platform_;
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, int> drops_;
  std::map<std::string, int> holds_;
  std::uint64_t lease_seconds_ = 60;
  std::string answer_status_ = "listening";
  std::uint64_t skew_ = 0;
  Countdown creation_failure_, events_failure_, transcription_failure_;
  std::uint64_t ack_shortfall_ = 0;
  std::string transcript_text_ = "fake transcript";
  bool refuse_language_ = false;
  std::chrono::milliseconds transcription_delay_{0};
  std::chrono::milliseconds telemetry_delay_{0};
  std::vector<boost::json::object> telemetry_;
  std::vector<boost::json::object> transcription_bodies_;
};

}  // namespace tolvek::test
