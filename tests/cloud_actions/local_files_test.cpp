// Kept results, compression pointers, their pruning, and the pending markers, on a real directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloud_actions/cloud_actions.hpp"
#include "numbered_uuid.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::cloud_actions {
namespace {

namespace fs = std::filesystem;
using records::ActionKind;
using records::ActionStatus;

using test::uuid;

// Gives each test a temporary data directory and one owner. Small integers stand for ids, so a
// test can save action 1 in session 50 and then look at the very files that the save should have
// produced or left alone.
class LocalFiles : public testing::Test {
 protected:
  // Writes text past the production code, which is how the tests plant damaged, foreign or
  // oversized files.
  static void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Returns the whole file, or an empty string if it cannot be opened.
  static std::string get(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Without a session the request's session_id stays unset, which is what separates session-bound
  // results from free ones when pruning.
  records::ActionRequest request(int id, ActionKind kind, std::optional<int> session) {
    records::ActionRequest r;
    r.id = uuid(id);
    r.kind = kind;
    if (session) r.session_id = uuid(*session);
    return r;
  }
  // Also builds running snapshots. Only a failed one gets an error code.
  records::ActionSnapshot settled(int id, ActionStatus status, std::optional<std::string> result) {
    records::ActionSnapshot s;
    s.id = uuid(id);
    s.status = status;
    s.result = std::move(result);
    if (status == ActionStatus::failed) s.error_code = "PROVIDER_ERROR";
    return s;
  }
  // Request and snapshot share the id. Kind and session come from the request alone, as the
  // snapshot is given neither.
  Status save(int id, ActionKind kind, std::optional<int> session, ActionStatus status,
              std::optional<std::string> result) {
    return write_local_action_content(base::posix_file_system(), dir_, owner_, request(id, kind, session),
                                      settled(id, status, std::move(result)));
  }
  fs::path results() const { return cloud_actions_dir(dir_, owner_); }
  fs::path result_file(int id) const { return results() / records::action_file_name(uuid(id)); }
  // A pointer file is named after the session, not the action, so each session has at most one and
  // a later compression replaces it.
  fs::path pointer(int session) const { return results() / "compressions" / records::action_file_name(uuid(session)); }

  tolvek::test::TempDir temp_{"cloud-files"};
  // Initialised from temp_, so it must stay declared after it.
  fs::path dir_ = temp_.path();
  // Kept away from the numbers used for actions and sessions, so an id mixed up with the owner
  // would show.
  base::Uuid owner_ = uuid(200);
};

TEST_F(LocalFiles, SavesOnlySettledSnapshotsAndReadsThemBack) {
  // Saving an unsettled snapshot reports success but writes nothing; not even the results folder
  // appears.
  EXPECT_TRUE(save(1, ActionKind::text, std::nullopt, ActionStatus::running, std::nullopt));
  EXPECT_FALSE(fs::exists(results()));
  // The same id can be saved once it has settled, and a failure counts as settled.
  EXPECT_TRUE(save(1, ActionKind::text, std::nullopt, ActionStatus::failed, std::nullopt));
  auto read = read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(1));
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  EXPECT_EQ((*read)->status, ActionStatus::failed);
  // An action that was never saved is no error: the read succeeds and holds an empty optional.
  // Callers need both checks to tell absent from unreadable.
  auto never = read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(2));
  ASSERT_TRUE(never);
  EXPECT_FALSE(*never);
}

TEST_F(LocalFiles, ReadingRefusesAnotherActionsSnapshotAndBrokenFilesButToleratesExtraKeys) {
  ASSERT_TRUE(save(1, ActionKind::screen, std::nullopt, ActionStatus::completed, "the answer"));
  // The copy is intact JSON, but it sits under id 2 while its snapshot still says id 1.
  fs::copy_file(result_file(1), result_file(2));
  auto other = read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(2));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "INVALID_PLATFORM_RESPONSE");

  std::string text = get(result_file(1));
  // Dropping the first character removes the opening brace, so the new key is spliced in front of
  // the existing ones and the object stays valid.
  put(result_file(1), "{\"extra\":1," + text.substr(1));
  EXPECT_TRUE(read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(1)));

  // Text that does not parse gives the storage error, not the code for a mismatched id.
  put(result_file(3), "{not json");
  auto broken = read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(3));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "ACTION_STORAGE_UNAVAILABLE");
  // A link under a result's name is not followed.
  fs::create_symlink(result_file(1), result_file(4));
  // The link leads to action 1's snapshot. Following it would end in the mismatch error seen
  // above, so the storage error shows that the link itself was refused.
  auto linked = read_local_action_content(base::posix_file_system(), dir_, owner_, uuid(4));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "ACTION_STORAGE_UNAVAILABLE");
}

// The pointer moves from action 1 to action 2. The failed action 3 and action 4, completed without
// a result, are saved later but must leave it on 2, or the session would lose its last usable
// compression.
TEST_F(LocalFiles, CompressionPointerNamesTheLatestCompletedCompressionWithAResult) {
  ASSERT_TRUE(save(1, ActionKind::context_compression, 50, ActionStatus::completed, "short"));
  ASSERT_TRUE(save(2, ActionKind::context_compression, 50, ActionStatus::completed, "shorter"));
  ASSERT_TRUE(save(3, ActionKind::context_compression, 50, ActionStatus::failed, std::nullopt));
  ASSERT_TRUE(save(4, ActionKind::context_compression, 50, ActionStatus::completed, std::nullopt));
  auto named = read_compression_pointer(base::posix_file_system(), dir_, owner_, uuid(50));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, std::optional<base::Uuid>(uuid(2)));

  // A compression needs a session to name its pointer. The result is already written when that is
  // found out, so the save fails and file 5 still stays.
  auto orphan = save(5, ActionKind::context_compression, std::nullopt, ActionStatus::completed, "x");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "INVALID_BODY");
  EXPECT_TRUE(fs::exists(result_file(5)));
}

TEST_F(LocalFiles, PruningDropsTheSessionsPointersAndResultsAndKeepsTheRest) {
  auto& posix = base::posix_file_system();
  // Pruning before anything was saved succeeds and must not create the folder as a side effect.
  EXPECT_TRUE(prune_cached_action_results(posix, dir_, owner_, {uuid(50)}, {uuid(1)}));
  EXPECT_FALSE(fs::exists(dir_ / "cloud-actions"));

  // Actions 1 and 2 have no session, 3 and 4 belong to session 50, and 5 belongs to session 51.
  // Action 3 also leaves a pointer for session 50.
  ASSERT_TRUE(save(1, ActionKind::text, std::nullopt, ActionStatus::completed, "a"));
  ASSERT_TRUE(save(2, ActionKind::text, std::nullopt, ActionStatus::completed, "b"));
  ASSERT_TRUE(save(3, ActionKind::context_compression, 50, ActionStatus::completed, "c"));
  ASSERT_TRUE(save(4, ActionKind::summary, 50, ActionStatus::completed, "d"));
  ASSERT_TRUE(save(5, ActionKind::summary, 51, ActionStatus::completed, "e"));
  // Its session cannot be read, so a prune by session cannot decide whether it should go.
  put(results() / "damaged.json", "{");

  // Without sessions only the named results go; nothing is scanned.
  ASSERT_TRUE(prune_cached_action_results(posix, dir_, owner_, {}, {uuid(1)}));
  EXPECT_FALSE(fs::exists(result_file(1)));
  // Belongs to session 50, but no session was given and its id was not named.
  EXPECT_TRUE(fs::exists(result_file(3)));

  // Captured around this call alone, because finding a session's results means opening each file,
  // and that is where the damaged one is reported.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(prune_cached_action_results(posix, dir_, owner_, {uuid(50)}, {}));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[cloud-actions] skipped unreadable cached result"), std::string::npos) << logged;
  // Both the pointer and the result it named go; a pointer left behind would lead to a missing
  // file.
  EXPECT_FALSE(fs::exists(pointer(50)));
  EXPECT_FALSE(fs::exists(result_file(3)));
  // A summary goes too: the session decides, not the kind of action.
  EXPECT_FALSE(fs::exists(result_file(4)));
  EXPECT_TRUE(fs::exists(result_file(2)));  // no session
  EXPECT_TRUE(fs::exists(result_file(5)));  // another session
  // One unreadable file neither stops the prune nor is deleted by it.
  EXPECT_TRUE(fs::exists(results() / "damaged.json"));
}

// Builds a valid marker in session 50 without recovery data. Tests change single fields of it to
// reach each rejection.
records::PendingNativeAction marker(int id, base::Uuid owner) {
  records::PendingNativeAction m;
  m.id = uuid(id);
  m.owner = owner;
  m.session_id = uuid(50);
  m.kind = ActionKind::live_answer;
  return m;
}

TEST_F(LocalFiles, MarkersAreWrittenOnceAndRemovedIdempotently) {
  auto& posix = base::posix_file_system();
  const fs::path markers = owner_actions_dir(dir_, owner_);
  fs::create_directories(markers);
  const fs::path path = markers / records::action_file_name(uuid(1));
  auto first = write_pending_action_marker(posix, path, marker(1, owner_));
  ASSERT_TRUE(first);
  // The value tells whether a marker was already there: false for this first write, true for the
  // second one below.
  EXPECT_FALSE(*first);
  const std::string content = get(path);
  auto changed = marker(1, owner_);
  // A different kind makes the two contents differ, so the comparison below would notice an
  // overwrite.
  changed.kind = ActionKind::question_detection;
  auto second = write_pending_action_marker(posix, path, changed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  // The first marker wins. A repeated write reports success but leaves the recorded bytes as they
  // were.
  EXPECT_EQ(get(path), content);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(markers)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left
  EXPECT_TRUE(remove_pending_action_marker(posix, path));
  // Removing a marker that is already gone succeeds, so cleanup can be repeated.
  EXPECT_TRUE(remove_pending_action_marker(posix, path));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(LocalFiles, ListingAcceptsOnlyWellFormedMarkersOfTheOwnerAndKeepsTheRest) {
  auto& posix = base::posix_file_system();
  const fs::path markers = owner_actions_dir(dir_, owner_);
  // A folder that does not exist yet lists as empty, not as an error.
  auto listed = list_pending_actions(posix, markers, owner_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  fs::create_directories(markers);
  ASSERT_TRUE(write_pending_action_marker(posix, markers / records::action_file_name(uuid(1)), marker(1, owner_)));
  // Upper case and braces name the same id.
  std::string upper = base::to_string(uuid(2));
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF. The extension is added afterwards and so stays in lower case.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  put(markers / (upper + ".json"), records::pending_native_action_to_json(marker(2, owner_)));
  put(markers / ("{" + base::to_string(uuid(3)) + "}.json"), records::pending_native_action_to_json(marker(3, owner_)));
  // Rejected, and left in place:
  put(markers / (base::to_string(uuid(4)) + ".JSON"), records::pending_native_action_to_json(marker(4, owner_)));
  // Looks like the leftover of an interrupted write and has no marker name.
  put(markers / ".tmpAbC123", "{");
  put(markers / (base::to_string(uuid(5)) + ".json"), "");
  put(markers / (base::to_string(uuid(6)) + ".json"), "{}");
  // A single byte after a complete object is enough to reject the file.
  put(markers / (base::to_string(uuid(7)) + ".json"), records::pending_native_action_to_json(marker(7, owner_)) + "x");
  // Well formed and correctly named, but owned by account 201. It is logged with its own message,
  // apart from the unreadable ones.
  put(markers / (base::to_string(uuid(8)) + ".json"), records::pending_native_action_to_json(marker(8, uuid(201))));
  // Recovery data without a session is rejected. Marker 10 below also lacks the session but
  // carries no recovery, and it is accepted, so the combination is what counts.
  auto recovery_without_session = marker(9, owner_);
  recovery_without_session.session_id.reset();
  recovery_without_session.recovery = records::VoiceRecovery{std::nullopt, "p", "t", "q"};
  put(markers / (base::to_string(uuid(9)) + ".json"), records::pending_native_action_to_json(recovery_without_session));
  auto no_recovery = recovery_without_session;
  no_recovery.id = uuid(10);
  no_recovery.recovery.reset();
  put(markers / (base::to_string(uuid(10)) + ".json"), records::pending_native_action_to_json(no_recovery));
  // A directory with a valid marker name must be passed over without failing the whole listing.
  fs::create_directories(markers / (base::to_string(uuid(11)) + ".json"));
  // The target is the valid marker 1, so only its being a link, or the id under the wrong name,
  // can keep it out.
  fs::create_symlink(markers / records::action_file_name(uuid(1)), markers / (base::to_string(uuid(12)) + ".json"));
  // The name says 14 and the content says 13. The two must agree, so neither id is listed.
  put(markers / (base::to_string(uuid(14)) + ".json"), records::pending_native_action_to_json(marker(13, owner_)));

  testing::internal::CaptureStderr();
  listed = list_pending_actions(posix, markers, owner_);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed);
  // Compared as a set because the order of directory entries is not fixed.
  std::set<base::Uuid> ids;
  for (const auto& item : *listed) ids.insert(item.marker.id);
  EXPECT_EQ(ids, (std::set<base::Uuid>{uuid(1), uuid(2), uuid(3), uuid(10)}));
  EXPECT_NE(logged.find("Pending action belongs to another account; marker retained"), std::string::npos);
  EXPECT_NE(logged.find("Unreadable pending action retained; skipping recovery"), std::string::npos);
  // Skipping must not delete: the other account's marker and the empty file are both still there
  // after the listing.
  EXPECT_TRUE(fs::exists(markers / (base::to_string(uuid(8)) + ".json")));
  EXPECT_TRUE(fs::exists(markers / (base::to_string(uuid(5)) + ".json")));
}

TEST_F(LocalFiles, FilesPastTheirCapsAreNotReadAndStayInPlace) {
  auto& posix = base::posix_file_system();
  // A kept result padded with white space up to the cap reads; one byte more does not.
  ASSERT_TRUE(save(1, ActionKind::screen, std::nullopt, ActionStatus::completed, "the answer"));
  const std::string saved = get(result_file(1));
  // The padding brings the file to exactly kLocalResultCap bytes, and trailing spaces do not
  // change the JSON, so size is the only thing tested.
  put(result_file(1), saved + std::string(kLocalResultCap - saved.size(), ' '));
  EXPECT_TRUE(read_local_action_content(posix, dir_, owner_, uuid(1)));
  put(result_file(1), saved + std::string(kLocalResultCap - saved.size() + 1, ' '));
  auto large = read_local_action_content(posix, dir_, owner_, uuid(1));
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "ACTION_STORAGE_UNAVAILABLE");

  // The same for a marker, which is logged and kept.
  const fs::path markers = owner_actions_dir(dir_, owner_);
  const std::string text = records::pending_native_action_to_json(marker(2, owner_));
  // Marker 2 fills the cap exactly. Marker 3 gets a full cap of spaces on top of its own text, so
  // it exceeds the limit by the length of that text.
  put(markers / records::action_file_name(uuid(2)), text + std::string(kPendingMarkerCap - text.size(), ' '));
  put(markers / records::action_file_name(uuid(3)),
      records::pending_native_action_to_json(marker(3, owner_)) + std::string(kPendingMarkerCap, ' '));
  testing::internal::CaptureStderr();
  auto listed = list_pending_actions(posix, markers, owner_);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed);
  // The oversized marker is left out without turning the listing into an error, and the one at the
  // cap still comes through.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().marker.id, uuid(2));
  EXPECT_NE(logged.find("Unreadable pending action retained; skipping recovery"), std::string::npos);
  EXPECT_TRUE(fs::exists(markers / records::action_file_name(uuid(3))));
}

}  // namespace
}  // namespace tolvek::cloud_actions
