#pragma once
// The local backend's Listen session API, as Tolvek's Listen uses it (paths relative to the
// platform API base, each answered only to the signed-in owner of the session):
//
//   POST sessions                  {"id"}       create, or the current lease again for the same id;
//                                               409 "LISTEN_ALREADY_ACTIVE" while the account has
//                                               another session that is not over
//   POST listen-demo/sessions      {"id", "scenario_id"}  the same for a demo session, which then
//                                               runs like any other
//   POST sessions/<id>/heartbeat   {"seq"}      renew the lease          } "seq" must be one past the
//   POST sessions/<id>/pause       {"seq"}      pause                    } last accepted number, or that
//   POST sessions/<id>/end         {"seq"}      end                      } number again for the same
//                                                                          action (answered again)
//   POST sessions/<id>/events      {"events"}   1 to 32 transcript events in sequence; the Ack
//   POST sessions/<id>/transcribe  {"audio", "language"?}  a WAV segment through the provider
//
// Leases run on the backend's own wall clock: each creation and heartbeat grants `lease_seconds`.
// A session whose lease ran out answers "disconnected" until a heartbeat renews it; one silent for
// `abandon_seconds` more is ended by the backend, so a Tolvek that died without its recovery record
// blocks a new Listen only that long. Sessions live in memory: a restarted backend knows none.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "local_platform/console.hpp"
#include "local_platform/listen_times.hpp"
#include "local_platform/speech_to_text.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::local_platform {

class ListenSessions {
 public:
  ListenSessions(test::FakePlatform& platform, SpeechToText& speech, Console& console,
                 const base::WallClock& clock = base::system_wall_clock(), ListenTimes times = {});
  ListenSessions(const ListenSessions&) = delete;
  ListenSessions& operator=(const ListenSessions&) = delete;

  // Routes "sessions" and "listen-demo/sessions", and below "sessions/" the paths of each session it
  // knows (one route for all of them, however many sessions come and go).
  void serve();

  // The owner of a session the backend knows, for the diagnostics snapshots.
  std::optional<std::string> owner_of(const std::string& session_id) const;

  // What the backend keeps of a session, for tests.
  struct Session {
    std::string owner;
    std::optional<std::string> demo_scenario;  // set for a demo session
    std::string status = "listening";  // "listening", "paused" or "ended"
    std::uint64_t control_seq = 0;
    std::string last_action;  // the action accepted with control_seq
    std::uint64_t event_seq = 0;
    std::vector<std::string> event_ids;  // the accepted events' ids, event_ids[n - 1] for seq n
    base::UtcTime created_at;
    base::UtcTime lease_until;
  };
  std::optional<Session> session(const std::string& id) const;

 private:
  using Answer = test::ScriptedAnswer;
  using Account = test::FakePlatform::Account;
  Answer create(const test::RecordedRequest& request, const Account& account, bool demo);
  Answer control(const std::string& id, const std::string& action, const test::RecordedRequest& request,
                 const Account& account);
  Answer events(const std::string& id, const test::RecordedRequest& request, const Account& account);
  Answer transcribe(const std::string& id, const test::RecordedRequest& request, const Account& account);
  // The handler of a session's path below "sessions/" ("<id>/heartbeat", "<id>/events", ...), or
  // none (not routed).
  std::optional<test::FakePlatform::ApiHandler> session_route(const std::string& below);
  // Ends the session when it has been silent past its lease and the grace after it.
  void settle_locked(const std::string& id, Session& session, base::UtcTime now);
  bool lease_live_locked(const Session& session, base::UtcTime now) const;
  std::string lease_answer_locked(const std::string& id, const Session& session, base::UtcTime now) const;
  void prune_locked();

  test::FakePlatform& platform_;
  SpeechToText& speech_;
  Console& console_;
  const base::WallClock& clock_;
  ListenTimes times_;
  mutable std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::vector<std::string> ended_order_;  // ended sessions, the oldest first
};

}  // namespace tolvek::local_platform
