#pragma once
// Listen answers left behind by an earlier run, as the next start finds them: pending markers, kept
// results and transcripts written where the program writes them, the real sessions store over the
// same folder, and cloud_voice_pending / cloud_voice_acknowledge answered through the dispatcher.

#include <fstream>
#include <string>

#include "cloud_action_fixture.hpp"
#include "cloud_actions/voice_recovery/voice_recovery.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "support/command_call/command_call.hpp"
#include "voice/coordinator/transcript_store.hpp"

namespace tolvek::cloud_actions::test {

inline constexpr const char* kStartedAt = "2026-03-01T10:00:00.250Z";

class VoiceRecoveryTest : public CloudActionTest {
 protected:
  VoiceRecoveryTest() : table_(cloud_voice_commands()) {
    app_.manage(store::make_sessions_store(app_));
    data_dir_ = *app_.app_data_dir();
  }

  tolvek::test::CommandAnswer call(const std::string& name, bj::object args) {
    return tolvek::test::call_command(table_, app_, name, bj::value(std::move(args)));
  }
  tolvek::test::CommandAnswer pending() { return call("cloud_voice_pending", {{"owner", kAccountA}}); }
  tolvek::test::CommandAnswer acknowledge(const base::Uuid& id, const char* owner = kAccountA) {
    return call("cloud_voice_acknowledge", {{"owner", owner}, {"id", base::to_string(id)}});
  }

  // The settled snapshot kept for the action, as a finished run leaves it.
  void keep_result(const base::Uuid& id, const base::Uuid& session, records::ActionStatus status,
                   std::optional<std::string> answer) {
    records::ActionRequest request;
    request.id = id;
    request.kind = records::ActionKind::live_answer;
    request.session_id = session;
    records::ActionSnapshot snapshot;
    snapshot.id = id;
    snapshot.status = status;
    if (answer) snapshot.result = bj::serialize(bj::object{{"answer", *answer}});
    // A settled snapshot carries its source only when it completed.
    if (status == records::ActionStatus::completed)
      snapshot.source = records::ActionSource{records::AiProvider::openai, "fake-model"};
    ASSERT_TRUE(write_local_action_content(base::posix_file_system(), data_dir_, owner_, request, snapshot));
  }
  std::filesystem::path transcript_path(const base::Uuid& session) {
    return voice::transcript_file_path(data_dir_, owner_, session);
  }
  // The header line of the session's transcript and `turns` lines after it, each with its line feed.
  void write_transcript(const base::Uuid& session, const std::string& extra = {}, int turns = 2) {
    std::filesystem::create_directories(transcript_path(session).parent_path());
    std::ofstream out(transcript_path(session), std::ios::binary | std::ios::trunc);
    out << header_line(session) << "\n";
    for (int n = 1; n <= turns; ++n) out << turn_line(n, n * 1000, n * 1000 + 500) << "\n";
    out << extra;
  }
  std::string header_line(const base::Uuid& session, int version = 1) {
    return bj::serialize(bj::object{{"version", version},
                                    {"session_id", base::to_string(session)},
                                    {"owner", kAccountA},
                                    {"project_id", "project-1"},
                                    {"started_at", kStartedAt}});
  }
  static std::string turn_line(int seq, int start_ms, int end_ms) {
    return bj::serialize(bj::object{{"id", base::to_string(*base::new_uuid_v4())},
                                    {"seq", seq},
                                    {"source", "system"},
                                    {"start_ms", start_ms},
                                    {"end_ms", end_ms},
                                    {"text", "turn " + std::to_string(seq)}});
  }
  // sessions.json with one session of `owner` recording the given cloud actions.
  void store_sessions(const std::vector<std::string>& action_ids, const char* owner = kAccountA) {
    bj::array ids;
    for (const auto& id : action_ids) ids.push_back(bj::value(id));
    bj::object session{{"id", "session-1"},          {"title", "Listen"},    {"text", ""},
                       {"updatedAt", "2026-03-01"}, {"cloudActionIds", ids}};
    if (owner) session["ownerUserId"] = owner;
    // A new file each time (not one rewritten in place), so that the store never takes it for the
    // one it read before.
    const auto path = data_dir_ / "sessions.json";
    std::ofstream(path.string() + ".new", std::ios::trunc) << bj::serialize(bj::object{{"sessions", bj::array{session}}});
    std::filesystem::rename(path.string() + ".new", path);
  }

  desktop::CommandTable table_;
  std::filesystem::path data_dir_;
};

}  // namespace tolvek::cloud_actions::test
