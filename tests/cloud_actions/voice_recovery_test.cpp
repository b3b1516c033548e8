// Listen answers recovered after a restart and acknowledged, through the dispatcher with the real
// stores and the fake platform: what is handed back and what each kind of marker becomes, one bad
// marker beside good ones, and the acknowledgement's checks.
#include "voice_recovery_fixture.hpp"

namespace tolvek::cloud_actions::test {
namespace {

using records::ActionStatus;

// A failed call is reported here and gives an empty array, so its error text is never parsed as a
// list. The check is an EXPECT because gtest's ASSERT macros return without a value and can't be
// used in a function that returns one.
bj::array answers_of(const tolvek::test::CommandAnswer& answer) {
  EXPECT_TRUE(answer.ok) << answer.json;
  if (!answer.ok) return {};
  return bj::parse(answer.json).as_array();
}

// Keeps the order of the answers, so comparing the result with a vector checks which answers came
// back, how many there are and their order.
std::vector<std::string> capture_ids(const bj::array& answers) {
  std::vector<std::string> ids;
  for (const auto& a : answers) ids.emplace_back(a.at("batch").at("captureId").as_string());
  return ids;
}

// Every voice marker stays until its answer is acknowledged, whatever became of the action; plain
// markers whose result was kept are settled.
TEST_F(VoiceRecoveryTest, HandsBackFinishedAnswersKeepsEveryVoiceMarkerAndSettlesPlainOnes) {
  sign_in();
  const base::Uuid session = *base::new_uuid_v4();
  // The extra text goes out exactly as given, after turns 1 and 2. Turn 3 has no line feed here,
  // which is what makes it unfinished; with one it would count as a written turn.
  write_transcript(session, turn_line(3, 5000, 5100));  // a last line still being written is left out

  const base::Uuid answered = *base::new_uuid_v4();
  write_voice_marker(answered, session, "What is the plan?");
  keep_result(answered, session, ActionStatus::completed, "The plan is to ship.");

  const base::Uuid failed = *base::new_uuid_v4();
  write_voice_marker(failed, session, "Failed?");
  // With no answer given, the snapshot has neither a result nor, as it isn't completed, a source.
  keep_result(failed, session, ActionStatus::failed, std::nullopt);

  const base::Uuid cancelled = *base::new_uuid_v4();
  write_voice_marker(cancelled, session, "Cancelled?");
  keep_result(cancelled, session, ActionStatus::cancelled, std::nullopt);

  const base::Uuid interrupted = *base::new_uuid_v4();
  write_voice_marker(interrupted, session, "Interrupted?");
  keep_result(interrupted, session, ActionStatus::interrupted, std::nullopt);

  // Finished, but its answer is gone: only its identifier is left, in the log.
  const base::Uuid expired = *base::new_uuid_v4();
  write_voice_marker(expired, session, "Expired?");
  {
    // Built by hand because keep_result can't set an error code: a completed status without an
    // answer would leave out the RESULT_EXPIRED that this case is about.
    records::ActionRequest request;
    request.id = expired;
    request.kind = records::ActionKind::live_answer;
    request.session_id = session;
    records::ActionSnapshot snapshot;
    snapshot.id = expired;
    snapshot.status = ActionStatus::completed;
    snapshot.error_code = "RESULT_EXPIRED";
    snapshot.source = records::ActionSource{records::AiProvider::openai, "fake-model"};
    ASSERT_TRUE(write_local_action_content(base::posix_file_system(), data_dir_, owner_, request, snapshot));
  }
  const std::string expired_line =
      "Saved voice result expired; recovery identifier retained: " + base::to_string(expired) + "\n";

  // Still running on the platform: kept for a later run.
  fake_.set_action_status("running");
  // Starting the action is what makes the platform know this id, unlike the unknown one below. No
  // result is kept for it here.
  auto running_request = text_request();
  ASSERT_TRUE(std::holds_alternative<ActionSnapshot>(start(running_request)));
  write_voice_marker(running_request.id, session, "Running?");

  // Unknown to the platform even after the recover: it can never be answered.
  const base::Uuid unknown = *base::new_uuid_v4();
  write_voice_marker(unknown, session, "Unknown?");
  const std::string unknown_route = "ai/actions/" + base::to_string(unknown);
  // One handler serves both routes, so neither the read nor the recover finds the action.
  auto not_found = [](const auto&, const auto&) {
    return tolvek::test::text_answer(404, "application/json", bj::serialize(platform_code("ACTION_NOT_FOUND")));
  };
  fake_.set_api_handler("GET", unknown_route, not_found);
  fake_.set_api_handler("POST", unknown_route + "/recover", not_found);

  // Plain markers: one whose result was kept is settled, one without stays.
  records::PendingNativeAction plain;
  // Written through write_pending_action_marker instead of write_voice_marker, so these two
  // markers carry no question and no Listen session.
  plain.owner = owner_;
  plain.kind = records::ActionKind::screen;
  plain.id = *base::new_uuid_v4();
  ASSERT_TRUE(write_pending_action_marker(base::posix_file_system(), marker_path(plain.id), plain));
  keep_result(plain.id, session, ActionStatus::failed, std::nullopt);
  // A copy with an id of its own: the marker's path comes from the id, so under the same id the
  // two markers would share one file. Only the first gets a kept result.
  records::PendingNativeAction unsettled = plain;
  unsettled.id = *base::new_uuid_v4();
  ASSERT_TRUE(write_pending_action_marker(base::posix_file_system(), marker_path(unsettled.id), unsettled));

  // Nothing is acknowledged between the two runs, so the second must hand back the same answer and
  // log the expired identifier again.
  for (int run = 0; run < 2; ++run) {
    ::testing::internal::CaptureStderr();
    // Only this call runs while stderr is captured, and the capture ends before any check that
    // could leave the test early.
    const auto answered_run = pending();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(expired_line), std::string::npos) << "run " << run << ": " << logged;
    const bj::array answers = answers_of(answered_run);
    // Nine markers lie in the folder, seven voice and two plain, and only the completed one whose
    // answer is still there comes back.
    ASSERT_EQ(answers.size(), 1u) << "run " << run << ": " << bj::serialize(answers);
    const bj::object& answer = answers[0].as_object();
    // Compared as a list, so a missing key, an additional one or a changed order fails.
    std::vector<std::string> keys;
    for (const auto& member : answer) keys.emplace_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"demoScenarioId", "owner", "projectId", "sessionId", "recognizedText",
                                              "recordingStartedAt", "batch"}));
    EXPECT_TRUE(answer.at("demoScenarioId").is_null());
    EXPECT_EQ(answer.at("owner"), kAccountA);
    EXPECT_EQ(answer.at("projectId"), "project-1");
    EXPECT_EQ(answer.at("sessionId"), base::to_string(session).c_str());
    EXPECT_EQ(answer.at("recognizedText"), "What is the plan?");
    // This is the start time in the transcript's header line, expected back unchanged down to its
    // milliseconds.
    EXPECT_EQ(answer.at("recordingStartedAt"), kStartedAt);
    const bj::object& batch = answer.at("batch").as_object();
    EXPECT_EQ(batch.at("captureId"), base::to_string(answered).c_str());
    const bj::object& task = batch.at("tasks").as_array().at(0).as_object();
    EXPECT_EQ(task.at("answer"), "The plan is to ship.");
    EXPECT_EQ(task.at("question"), "What is the plan?");
    EXPECT_EQ(task.at("title"), "Note What is the plan?");
  }

  // Checked after both runs, so a marker dropped only by the second one is caught too.
  for (const auto& kept : {answered, failed, cancelled, interrupted, expired, running_request.id, unknown, unsettled.id})
    EXPECT_TRUE(std::filesystem::exists(marker_path(kept))) << base::to_string(kept);
  EXPECT_FALSE(std::filesystem::exists(marker_path(plain.id)));
}

TEST_F(VoiceRecoveryTest, NoMarkersAnswerAnEmptyListAndAnotherAccountIsRefused) {
  sign_in();
  EXPECT_EQ(answers_of(pending()).size(), 0u);
  // Uses call directly because pending always asks for account A. The error is compared as JSON
  // text, hence the quotes inside the expected string.
  auto other = call("cloud_voice_pending", {{"owner", kAccountB}});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.json, "\"ACCOUNT_CHANGED\"");
}

// Each bad marker lies beside a good one: it is reported and kept, and the good answer still comes.
TEST_F(VoiceRecoveryTest, ABadMarkerIsSkippedAndNeverHoldsTheOthersBack) {
  sign_in();
  const base::Uuid good_session = *base::new_uuid_v4();
  write_transcript(good_session);
  const base::Uuid good = *base::new_uuid_v4();
  // Written once and never acknowledged, so this answer is due again in each case below.
  write_voice_marker(good, good_session, "Good?");
  keep_result(good, good_session, ActionStatus::completed, "Good.");

  struct Case {
    const char* name;
    // Runs after the bad marker is written and leaves the marker itself alone: it spoils or omits
    // the transcript or the kept result that belongs to it.
    std::function<void(const base::Uuid& id, const base::Uuid& session)> damage;
  };
  const std::vector<Case> cases = {
      {"no transcript", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
       }},
      {"transcript of version 2", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
         std::filesystem::create_directories(this->transcript_path(session).parent_path());
         std::ofstream(this->transcript_path(session)) << this->header_line(session, 2) << "\n";
       }},
      {"turns 1, 2, 4", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
         // Turns 1 and 2 come from write_transcript, so turn 4 leaves a gap. The line feed
         // matters: without it the line would be left out as unfinished and the gap would not
         // show.
         this->write_transcript(session, turn_line(4, 9000, 9100) + "\n");
       }},
      {"a turn ending before it starts", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
         // Number 3 is the right next one, so only the times, 9000 to 8000, are wrong.
         this->write_transcript(session, turn_line(3, 9000, 8000) + "\n");
       }},
      {"a corrupt turn", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
         this->write_transcript(session, "{not json\n");
       }},
      {"a header without its line feed", [this](const base::Uuid& id, const base::Uuid& session) {
         this->keep_result(id, session, ActionStatus::completed, "A.");
         std::filesystem::create_directories(this->transcript_path(session).parent_path());
         std::ofstream(this->transcript_path(session)) << this->header_line(session);
       }},
      {"an answer that is not the model's JSON",
       [this](const base::Uuid& id, const base::Uuid& session) {
         // The transcript is sound, so only the answer can be at fault. The snapshot is made by
         // hand because keep_result wraps its text in a JSON object.
         this->write_transcript(session);
         records::ActionRequest request;
         request.id = id;
         request.kind = records::ActionKind::live_answer;
         request.session_id = session;
         records::ActionSnapshot snapshot;
         snapshot.id = id;
         snapshot.status = ActionStatus::completed;
         snapshot.result = "plain text";
         snapshot.source = records::ActionSource{records::AiProvider::openai, "fake-model"};
         ASSERT_TRUE(write_local_action_content(base::posix_file_system(), this->data_dir_, this->owner_, request, snapshot));
       }},
      {"a damaged kept result", [this](const base::Uuid& id, const base::Uuid& session) {
         this->write_transcript(session);
         const auto dir = cloud_actions_dir(this->data_dir_, this->owner_);
         std::filesystem::create_directories(dir);
         // Takes the place of the kept result, under the same name, with text that breaks off
         // inside a JSON object.
         std::ofstream(dir / (base::to_string(id) + ".json")) << "{\"half";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Uuid session = *base::new_uuid_v4();
    const base::Uuid bad = *base::new_uuid_v4();
    write_voice_marker(bad, session, "Bad?");
    c.damage(bad, session);
    EXPECT_EQ(capture_ids(answers_of(pending())), std::vector<std::string>{base::to_string(good)});
    EXPECT_TRUE(std::filesystem::exists(marker_path(bad)));
    // Removed so that the next case again has one bad marker beside the good one.
    std::filesystem::remove(marker_path(bad));
  }
}

TEST_F(VoiceRecoveryTest, AcknowledgingRemovesTheMarkerOnceAStoredSessionRecordsTheAnswer) {
  sign_in();
  const base::Uuid session = *base::new_uuid_v4();
  write_transcript(session);
  const base::Uuid id = *base::new_uuid_v4();
  write_voice_marker(id, session, "Asked?");
  keep_result(id, session, ActionStatus::completed, "Answered.");
  const std::string id_text = base::to_string(id);
  std::string upper = id_text;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Refusals first: each leaves the marker, and recovery hands the answer back again.
  auto no_file = acknowledge(id);
  // No sessions.json has been written yet, which gets a different error from a file that lacks the
  // answer.
  EXPECT_EQ(no_file.json, "\"ACTION_STORAGE_UNAVAILABLE\"");
  struct Refusal {
    const char* name;
    std::vector<std::string> ids;
    const char* owner;
  };
  // Each row breaks one condition: the id is missing, the session has no owner, the owner is
  // another account, or the id differs in case. A null owner leaves ownerUserId out of the
  // session.
  for (const Refusal& r : std::vector<Refusal>{{"not stored yet", {}, kAccountA},
                                               {"stored without an owner", {id_text}, nullptr},
                                               {"stored for another account", {id_text}, kAccountB},
                                               {"stored in upper case", {upper}, kAccountA}}) {
    SCOPED_TRACE(r.name);
    store_sessions(r.ids, r.owner);
    auto refused = acknowledge(id);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, "\"CLOUD_RESULT_NOT_SAVED\"");
    EXPECT_EQ(capture_ids(answers_of(pending())), std::vector<std::string>{id_text});
  }
  // The id now comes second, so the whole list has to be searched. The session meets every
  // condition, which leaves the account named in the next call as the reason for its refusal.
  store_sessions({"another", id_text});
  auto other_owner = acknowledge(id, kAccountB);
  EXPECT_EQ(other_owner.json, "\"ACCOUNT_CHANGED\"");
  EXPECT_TRUE(std::filesystem::exists(marker_path(id)));

  auto first = acknowledge(id);
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, "null");
  EXPECT_FALSE(std::filesystem::exists(marker_path(id)));
  EXPECT_TRUE(std::filesystem::exists(cloud_actions_dir(data_dir_, owner_) / (id_text + ".json")));
  // The kept result is still on disk, yet nothing comes back: recovery starts from the markers,
  // not from the results.
  EXPECT_EQ(answers_of(pending()).size(), 0u);
  // A second acknowledgement finds the marker gone, which is what it asked for.
  auto second = acknowledge(id);
  EXPECT_TRUE(second.ok) << second.json;
}

// The id has no marker, which a signed-in account may acknowledge without error, as the test above
// shows; the refusal here is therefore about the account.
TEST_F(VoiceRecoveryTest, AcknowledgingWithoutASignedInAccountIsRefused) {
  auto refused = acknowledge(*base::new_uuid_v4());
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"AUTH_REQUIRED\"");
}

}  // namespace
}  // namespace tolvek::cloud_actions::test
