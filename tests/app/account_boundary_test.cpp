// Two accounts on one machine: signed in as B, no command of the program's table reaches a project
// or a stored session of A's. The commands are taken from the table itself, by the argument keys
// their declarations name, so a command added later is held to the same rule without a word here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "app/account_services.hpp"
#include "app/command_table.hpp"
#include "config/app_config.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/owned_ids.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "support/command_call/command_call.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::app {
namespace {

namespace bj = boost::json;
namespace stdfs = std::filesystem;
using tolvek::test::CommandAnswer;

constexpr const char* kAccountA = "0b6f4c1e-2a3d-4e5f-8a9b-1c2d3e4f5a6b";
constexpr const char* kAccountB = "7c8d9e0f-1a2b-4c3d-9e4f-5a6b7c8d9e0f";

// Every file under the folder with its bytes.
std::map<std::string, std::string> files_under(const stdfs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    out[stdfs::relative(it->path(), root).string()] = bytes.str();
  }
  return out;
}

std::string error_text(const CommandAnswer& answer) {
  if (answer.ok) return "<accepted: " + answer.json.substr(0, 200) + ">";
  auto value = bj::parse(answer.json);
  return value.is_string() ? std::string(value.as_string()) : answer.json;
}

// A stored session as the page sends it; no owner for a session kept without an account.
bj::object session_json(const char* id, const char* context, const char* owner) {
  bj::object session{{"id", id}, {"title", id}, {"text", "notes"}, {"updatedAt", ""}, {"contextId", context}};
  if (owner) session["ownerUserId"] = owner;
  return session;
}

bj::object create_session(bj::object session) { return {{"type", "createSession"}, {"session", std::move(session)}}; }
bj::object update_session(bj::object session) { return {{"type", "updateSession"}, {"session", std::move(session)}}; }

class AccountBoundary : public testing::Test {
 protected:
  AccountBoundary() : previous_data_home_(std::getenv("XDG_DATA_HOME")) {
    ::setenv("XDG_DATA_HOME", data_home_.string().c_str(), 1);
    start();
    table_ = std::make_unique<desktop::CommandTable>(program_command_entries());
    data_ = *app_->app_data_dir();
  }
  ~AccountBoundary() override {
    stop();
    if (previous_data_home_) ::setenv("XDG_DATA_HOME", previous_data_home_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

  // The program's stores on the data folder, as a start of the program makes them.
  void start() {
    app_ = std::make_unique<desktop::App>(config::GeneratedContext{}, desktop::AppOptions{false, 4});
    store::SignedInAccount signed_in = [this]() -> Result<std::optional<std::string>> {
      std::lock_guard lock(account_mutex_);
      return account_;
    };
    app_->manage(store::make_sessions_store(*app_, signed_in));
    install_project_access_check(*app_);
    app_->manage(std::make_shared<context::ContextPresetsStore>());
    app_->observe_events([this](std::string_view event, const bj::value&) {
      if (event == "sessions-mutated") ++batches_announced_;
      if (event == "sessions-changed") ++states_announced_;
    });
  }
  void stop() {
    app_->workers().join();
    app_->blocking().join();
    app_.reset();
    context::install_project_use_check({});
  }
  void restart() {
    stop();
    start();
  }

  void sign_in_as(const char* account) {
    std::lock_guard lock(account_mutex_);
    account_ = account;
  }

  CommandAnswer call(const desktop::CommandEntry& entry, desktop::Payload payload, desktop::Headers headers = {}) {
    const std::string window = entry.windows.empty() ? "main" : std::string(entry.windows.front());
    return tolvek::test::call_command(*table_, *app_, std::string(entry.name), std::move(payload), std::move(headers), window);
  }
  CommandAnswer call(std::string_view name, bj::object args) {
    const desktop::CommandEntry* entry = table_->find(name);
    EXPECT_NE(entry, nullptr) << name;
    if (!entry) return {};
    return call(*entry, bj::value(std::move(args)));
  }

  // A's session "a-note" uses the project "ctx-a", with instructions and a document; B's session
  // "b-note" uses "ctx-b". A's page stores the first state, B's page adds B's note.
  void store_two_accounts() {
    sign_in_as(kAccountA);
    bj::object state{{"orderInitialized", true}, {"sessions", bj::array{session_json("a-note", "ctx-a", kAccountA)}}};
    auto stored = call("apply_sessions_mutations", {{"mutations", bj::array{}}, {"initialState", state}});
    ASSERT_TRUE(stored.ok) << stored.json;
    auto instructions =
        call("project_context_set_instructions", {{"projectId", "ctx-a"}, {"customInstructions", "A's own instructions"}});
    ASSERT_TRUE(instructions.ok) << instructions.json;
    auto upload = call(*table_->find("project_context_add_material"), desktop::RawBytes{"A's document text"},
                       {{"x-project-id", "ctx-a"}, {"x-file-name", "a.txt"}});
    ASSERT_TRUE(upload.ok) << upload.json;
    sign_in_as(kAccountB);
    auto added = call("apply_sessions_mutations",
                      {{"mutations", bj::array{create_session(session_json("b-note", "ctx-b", kAccountB))}}});
    ASSERT_TRUE(added.ok) << added.json;
  }

  // Writes sessions.json as an earlier version, which checked no batch, may have left it; the
  // stores start again on it.
  void store_unchecked_state(const bj::object& state) {
    auto read = records::sessions_state_from_value(state);
    ASSERT_TRUE(read) << read.error();
    stdfs::create_directories(data_);
    ASSERT_TRUE(store::sessions_storage_locked_update(base::posix_file_system(), data_ / "sessions.json", *read));
    restart();
  }

  // Every command of the table that names a project or a session, called with A's `project` or
  // `session` under each owned key in turn (B's under the others), is refused. How many calls.
  std::size_t expect_commands_refused(const char* project, const char* session) {
    std::size_t checked = 0;
    for (const auto& entry : table_->entries()) {
      // A command that passes over another account's ids has its own test below.
      if (entry.skip_refused_ids) continue;
      if (!entry.project_header.empty()) {
        auto answer = call(entry, desktop::RawBytes{"B's text"},
                           {{std::string(entry.project_header), project}, {"x-file-name", "b.txt"}});
        EXPECT_EQ(error_text(answer), "ACCOUNT_CHANGED") << entry.name << " with A's " << entry.project_header;
        ++checked;
      }
      // Each owned key in turn names A's, the others B's, so that no key is left unchecked.
      for (const std::string_view key : entry.owned_keys) {
        const bool session_key = desktop::owned_kind_of(key) == desktop::OwnedKind::session;
        bj::object args;
        for (const std::string_view other : entry.owned_keys) {
          const bool other_session = desktop::owned_kind_of(other) == desktop::OwnedKind::session;
          const char* id = other == key ? (session_key ? session : project) : (other_session ? "b-note" : "ctx-b");
          if (other.ends_with("Ids")) args[other] = bj::array{id};
          else args[other] = id;
        }
        EXPECT_EQ(error_text(call(entry, bj::value(args))), "ACCOUNT_CHANGED") << entry.name << " with A's " << key;
        ++checked;
      }
    }
    return checked;
  }

  tolvek::test::TempDir data_home_{"account-boundary"};
  std::optional<std::string> previous_data_home_;
  std::mutex account_mutex_;
  std::optional<std::string> account_;
  std::unique_ptr<desktop::App> app_;
  std::unique_ptr<desktop::CommandTable> table_;
  stdfs::path data_;
  std::atomic<int> batches_announced_{0};
  std::atomic<int> states_announced_{0};
};

// The commands the two-account run found open to another account's data: each names its project
// or session under an owned key, so the dispatcher checks it.
TEST_F(AccountBoundary, TheCommandsThatTakeAProjectOrSessionAreKnownByTheirDeclaredKeys) {
  std::set<std::string_view> guarded;
  for (const auto& entry : table_->entries())
    if (desktop::names_owned_ids(entry)) guarded.insert(entry.name);
  for (const char* name : {"context_preset_apply", "context_preset_duplicate", "context_preset_save_current",
                           "project_context_discard", "project_context_clone", "project_context_add_material",
                           "autopilot_regeneration_input", "autopilot_regenerate_answer", "autopilot_cloud_input",
                           "autopilot_answer_capture", "autopilot_prepare", "voice_start", "voice_demo_prepare",
                           "select_active_session"})
    EXPECT_TRUE(guarded.contains(name)) << name;
  // A command naming one must run on the workers: the check reads files, which no caller waits for.
  desktop::CommandEntry sync_entry = *table_->find("project_context_status");
  sync_entry.name = "project_context_status_now";
  sync_entry.run = desktop::RunKind::sync;
  desktop::CommandTable other;
  EXPECT_FALSE(other.add(sync_entry));
}

TEST_F(AccountBoundary, SignedInAsBNoCommandReachesAProjectOrSessionOfA) {
  store_two_accounts();
  const auto before = files_under(data_);
  ASSERT_TRUE(before.contains("project-context/ctx-a.json"));
  EXPECT_GE(expect_commands_refused("ctx-a", "a-note"), 20u);
  const auto after = files_under(data_);
  EXPECT_EQ(after, before) << "a refused command changed the data folder";

  // B's own project and session are B's to use, and A's again once A signs in.
  auto own = call("project_context_status", {{"projectId", "ctx-b"}});
  EXPECT_TRUE(own.ok) << own.json;
  EXPECT_TRUE(call("select_active_session", {{"sessionId", "b-note"}}).ok);
  sign_in_as(kAccountA);
  auto theirs = call("project_context_status", {{"projectId", "ctx-a"}});
  ASSERT_TRUE(theirs.ok) << theirs.json;
  EXPECT_NE(theirs.json.find("A's own instructions"), std::string::npos) << theirs.json;
}

// The sessions batch names projects and sessions inside its mutations, where no argument key shows
// them: each kind of mutation that can name A's, as the page nests it, is refused whole, with nothing
// stored and nothing announced, and A keeps its project.
TEST_F(AccountBoundary, SignedInAsBNoSessionsBatchNamesAProjectOrSessionOfA) {
  store_two_accounts();
  const auto create = create_session;
  const auto update = update_session;
  auto listing = [](const char* type, bj::array ids) { return bj::object{{"type", type}, {"sessionIds", std::move(ids)}}; };
  const bj::object rename_own{{"type", "renameSession"}, {"sessionId", "b-note"}, {"title", "B's"}, {"updatedAt", ""}};
  const struct {
    const char* what;
    bj::array mutations;
  } refused[] = {
      {"B's new session in A's project", {create(session_json("b-new", "ctx-a", kAccountB))}},
      {"a new session without an owner in A's project", {create(session_json("loose", "ctx-a", nullptr))}},
      {"a new session with the id of A's", {create(session_json("a-note", "ctx-b", kAccountB))}},
      {"a new session owned by A", {create(session_json("b-made", "ctx-new", kAccountA))}},
      {"B's session moved into A's project", {update(session_json("b-note", "ctx-a", kAccountB))}},
      {"an update naming A's project for no stored session", {update(session_json("b-new", "ctx-a", kAccountB))}},
      {"A's session updated", {update(session_json("a-note", "ctx-a", kAccountB))}},
      {"A's session selected", {bj::object{{"type", "selectSession"}, {"sessionId", "a-note"}}}},
      {"A's session renamed",
       {bj::object{{"type", "renameSession"}, {"sessionId", "a-note"}, {"title", "B's"}, {"updatedAt", ""}}}},
      {"A's session reordered", {listing("reorderSessions", {"b-note", "a-note"})}},
      {"A's session deleted", {listing("deleteSessions", {"a-note"})}},
      {"B's own rename before a session in A's project",
       {rename_own, create(session_json("b-new", "ctx-a", kAccountB))}},
  };
  const auto before = files_under(data_);
  for (const auto& [what, mutations] : refused) {
    const int announced = batches_announced_;
    EXPECT_EQ(error_text(call("apply_sessions_mutations", {{"mutations", mutations}})), "ACCOUNT_CHANGED") << what;
    EXPECT_EQ(files_under(data_), before) << what;
    EXPECT_EQ(batches_announced_, announced) << what;
  }
  // Once a state is stored the page's initial state is not read, whatever it names.
  bj::object initial{{"orderInitialized", true}, {"sessions", bj::array{session_json("b-forged", "ctx-a", kAccountB)}}};
  auto ignored = call("apply_sessions_mutations", {{"mutations", bj::array{}}, {"initialState", initial}});
  ASSERT_TRUE(ignored.ok) << ignored.json;
  EXPECT_EQ(ignored.json.find("b-forged"), std::string::npos) << ignored.json;
  // B's own sessions and projects are B's to change.
  auto own = call("apply_sessions_mutations",
                  {{"mutations", bj::array{rename_own, create(session_json("b-new", "ctx-b", kAccountB)),
                                           listing("reorderSessions", {"b-note", "b-new"})}}});
  ASSERT_TRUE(own.ok) << own.json;

  sign_in_as(kAccountA);
  std::string instructions = "A's own instructions";
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    auto status = call("project_context_status", {{"projectId", "ctx-a"}});
    ASSERT_TRUE(status.ok) << status.json << (restarted ? " after a restart" : "");
    EXPECT_NE(status.json.find(instructions), std::string::npos) << status.json;
    instructions = restarted ? "A's after a restart." : "Still A's.";
    auto changed = call("project_context_set_instructions", {{"projectId", "ctx-a"}, {"customInstructions", instructions}});
    EXPECT_TRUE(changed.ok) << changed.json;
  }
}

// The page's first load may name seeded sessions, which the store adds when it has not recorded
// them: each is checked as a batch creating it would be, and one out of B's reach refuses the load,
// with nothing stored and nothing announced; A keeps its project and notes, also after a restart.
TEST_F(AccountBoundary, SignedInAsBNoSeededSessionNamesAProjectOrSessionOfA) {
  store_two_accounts();
  auto seeding = [](bj::object session) {
    const bj::value id = session.at("id");
    return bj::object{{"state", bj::object{{"sessions", bj::array{session}}, {"seededSessionIds", bj::array{id}}}}};
  };
  const struct {
    const char* what;
    bj::object session;
  } refused[] = {
      {"B's session in A's project", session_json("b-seeded", "ctx-a", kAccountB)},
      {"a session without an owner in A's project", session_json("loose-seeded", "ctx-a", nullptr)},
      {"a session in A's name", session_json("a-seeded", "ctx-new", kAccountA)},
  };
  const auto before = files_under(data_);
  for (const auto& [what, session] : refused) {
    const int announced = states_announced_;
    EXPECT_EQ(error_text(call("initialize_sessions_state", seeding(session))), "ACCOUNT_CHANGED") << what;
    EXPECT_EQ(files_under(data_), before) << what;
    EXPECT_EQ(states_announced_, announced) << what;
  }
  // B's own seeded session is added as before.
  auto own = call("initialize_sessions_state", seeding(session_json("b-seeded", "ctx-b", kAccountB)));
  ASSERT_TRUE(own.ok) << own.json;
  EXPECT_NE(own.json.find("b-seeded"), std::string::npos) << own.json;

  sign_in_as(kAccountA);
  restart();
  auto status = call("project_context_status", {{"projectId", "ctx-a"}});
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find("A's own instructions"), std::string::npos) << status.json;
  EXPECT_TRUE(call("project_context_set_instructions", {{"projectId", "ctx-a"}, {"customInstructions", "A's."}}).ok);
  auto notes = call("initialize_sessions_state", {{"state", bj::object{{"sessions", bj::array{}}}}});
  ASSERT_TRUE(notes.ok) << notes.json;
  EXPECT_EQ(notes.json.find("a-seeded"), std::string::npos) << notes.json;
}

// A project is the account's that wrote its context first, before any note uses it: A gives
// "ctx-fresh" instructions and a document before its first capture, and signed in as B no command
// reads, changes or discards it and no note of B's claims it, also after a restart; A keeps it whole.
TEST_F(AccountBoundary, SignedInAsBNoCommandReachesAProjectAWroteBeforeItsFirstNote) {
  store_two_accounts();
  sign_in_as(kAccountA);
  ASSERT_TRUE(call("project_context_set_instructions",
                   {{"projectId", "ctx-fresh"}, {"customInstructions", "A's fresh instructions"}})
                  .ok);
  auto upload = call(*table_->find("project_context_add_material"), desktop::RawBytes{"A's fresh document"},
                     {{"x-project-id", "ctx-fresh"}, {"x-file-name", "fresh.txt"}});
  ASSERT_TRUE(upload.ok) << upload.json;
  sign_in_as(kAccountB);
  const auto before = files_under(data_);
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    EXPECT_GE(expect_commands_refused("ctx-fresh", "a-note"), 20u);
    auto claim = call("apply_sessions_mutations",
                      {{"mutations", bj::array{create_session(session_json("b-claim", "ctx-fresh", kAccountB))}}});
    EXPECT_EQ(error_text(claim), "ACCOUNT_CHANGED") << (restarted ? "after a restart" : "");
    auto move = call("apply_sessions_mutations",
                     {{"mutations", bj::array{update_session(session_json("b-note", "ctx-fresh", kAccountB))}}});
    EXPECT_EQ(error_text(move), "ACCOUNT_CHANGED") << (restarted ? "after a restart" : "");
    EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{"ctx-fresh"}}}).json, "null");
    EXPECT_EQ(files_under(data_), before) << (restarted ? "after a restart" : "");
  }

  sign_in_as(kAccountA);
  auto status = call("project_context_status", {{"projectId", "ctx-fresh"}});
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find("A's fresh instructions"), std::string::npos) << status.json;
  EXPECT_NE(status.json.find("fresh.txt"), std::string::npos) << status.json;
  auto first_note = call("apply_sessions_mutations",
                         {{"mutations", bj::array{create_session(session_json("a-fresh", "ctx-fresh", kAccountA))}}});
  EXPECT_TRUE(first_note.ok) << first_note.json;
}

// Before any note is stored, A gives "ctx-fresh" instructions. Signed in as B, the page's first state
// (sent by the first load, or with a batch) may not bring a note into it nor stand in A's name: the
// first run is refused whole, nothing is stored and nothing announced, also after a restart. A's
// first run naming its project is taken as before.
TEST_F(AccountBoundary, SignedInAsBTheFirstStateNamesNoProjectOrNoteOfA) {
  sign_in_as(kAccountA);
  ASSERT_TRUE(call("project_context_set_instructions",
                   {{"projectId", "ctx-fresh"}, {"customInstructions", "A's fresh instructions"}})
                  .ok);
  sign_in_as(kAccountB);
  auto first_state = [](bj::array sessions) { return bj::object{{"orderInitialized", true}, {"sessions", sessions}}; };
  auto loading = [](bj::object state) { return bj::object{{"state", std::move(state)}}; };
  auto batch = [](bj::object state, bj::array mutations = {}) {
    return bj::object{{"mutations", std::move(mutations)}, {"initialState", std::move(state)}};
  };
  const struct {
    const char* what;
    const char* command;
    bj::object args;
  } refused[] = {
      {"a load with B's note in A's project", "initialize_sessions_state",
       loading(first_state({session_json("b-note", "ctx-fresh", kAccountB)}))},
      {"a load with a note without an owner in A's project", "initialize_sessions_state",
       loading(first_state({session_json("b-own", "ctx-b", kAccountB), session_json("loose", "ctx-fresh", nullptr)}))},
      {"a load with a note in A's name", "initialize_sessions_state",
       loading(first_state({session_json("a-made", "ctx-b", kAccountA)}))},
      {"a batch whose first state has B's note in A's project", "apply_sessions_mutations",
       batch(first_state({session_json("b-note", "ctx-fresh", kAccountB)}))},
      {"a batch whose first state has a note in A's name", "apply_sessions_mutations",
       batch(first_state({session_json("a-made", "", kAccountA)}), {create_session(session_json("b-new", "", kAccountB))})},
      {"a batch moving a note of its first state into A's project", "apply_sessions_mutations",
       batch(first_state({session_json("b-note", "ctx-b", kAccountB)}),
             {update_session(session_json("b-note", "ctx-fresh", kAccountB))})},
  };
  const auto before = files_under(data_);
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    for (const auto& [what, command, args] : refused) {
      const int announced = states_announced_ + batches_announced_;
      EXPECT_EQ(error_text(call(command, args)), "ACCOUNT_CHANGED") << what << (restarted ? " after a restart" : "");
      EXPECT_EQ(files_under(data_), before) << what;
      EXPECT_EQ(states_announced_ + batches_announced_, announced) << what;
      // Each case meets a first run, also after one that stored what it should not have.
      if (const auto after = files_under(data_); after != before) {
        for (const auto& [file, bytes] : after)
          if (!before.contains(file)) stdfs::remove(data_ / file);
        restart();
      }
    }
  }

  // A's first run names A's project, with a note of A's and one without an owner, as before.
  sign_in_as(kAccountA);
  auto own = call("initialize_sessions_state", loading(first_state({session_json("a-note", "ctx-fresh", kAccountA),
                                                                    session_json("loose", "ctx-fresh", nullptr)})));
  ASSERT_TRUE(own.ok) << own.json;
  EXPECT_NE(own.json.find("a-note"), std::string::npos) << own.json;
  EXPECT_NE(own.json.find("loose"), std::string::npos) << own.json;
  restart();
  auto status = call("project_context_status", {{"projectId", "ctx-fresh"}});
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find("A's fresh instructions"), std::string::npos) << status.json;
}

// A context file without a recorded writer (as every file written before writers were recorded) is
// read as before and belongs to the notes that use it: without notes it is open to both accounts,
// and B's edit does not make it B's.
TEST_F(AccountBoundary, AContextFileWithoutAWriterBelongsToTheNotesThatUseIt) {
  store_two_accounts();
  const stdfs::path file = data_ / "project-context" / "ctx-old.json";
  std::ofstream(file) << "{\n  \"mode\": \"interview\",\n  \"customInstructions\": \"Old instructions\"\n}";
  auto status = call("project_context_status", {{"projectId", "ctx-old"}});
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_NE(status.json.find("Old instructions"), std::string::npos) << status.json;
  ASSERT_TRUE(call("project_context_set_instructions", {{"projectId", "ctx-old"}, {"customInstructions", "B's."}}).ok);
  EXPECT_EQ(files_under(data_ / "project-context").at("ctx-old.json").find("ownerUserId"), std::string::npos);
  sign_in_as(kAccountA);
  EXPECT_TRUE(call("project_context_status", {{"projectId", "ctx-old"}}).ok);
}

// Notes of both accounts share "ctx-shared" (a state stored before batches were checked), and both
// have notes without a project. Each account's edits of its own notes are saved, and each creates
// notes without a project, also after a restart: only a note brought into the shared project is refused.
TEST_F(AccountBoundary, EachAccountSavesItsOwnNotesInAProjectBothUse) {
  store_unchecked_state({{"orderInitialized", true},
                         {"sessions", bj::array{session_json("a-shared", "ctx-shared", kAccountA),
                                                session_json("b-shared", "ctx-shared", kAccountB),
                                                session_json("a-loose", "", kAccountA), session_json("b-loose", "", kAccountB),
                                                session_json("b-note", "ctx-b", kAccountB)}}});
  auto typed = [](const char* id, const char* context, const char* owner, const std::string& text) {
    bj::object session = session_json(id, context, owner);
    session["text"] = text;
    return session;
  };
  for (const bool restarted : {false, true}) {
    if (restarted) restart();
    const std::string round = restarted ? " after a restart" : "";
    for (const auto& [account, name] : {std::pair{kAccountA, "a"}, std::pair{kAccountB, "b"}}) {
      sign_in_as(account);
      const std::string own = name;
      const struct {
        std::string what;
        bj::object mutation;
      } saved[] = {
          {own + "'s text in the shared project", update_session(typed((own + "-shared").c_str(), "ctx-shared", account,
                                                                       own + " typed in the shared project" + round))},
          {own + "'s text without a project",
           update_session(typed((own + "-loose").c_str(), "", account, own + " typed without a project" + round))},
          {own + "'s new note without a project",
           create_session(typed((own + "-new" + (restarted ? "-2" : "")).c_str(), "", account, own + " new" + round))},
      };
      for (const auto& [what, mutation] : saved) {
        auto answer = call("apply_sessions_mutations", {{"mutations", bj::array{mutation}}});
        ASSERT_TRUE(answer.ok) << what << round << ": " << answer.json;
        EXPECT_NE(answer.json.find(std::string(mutation.at("session").at("text").as_string())), std::string::npos)
            << what << round;
      }
    }
    // B still brings no note into the project A's notes use.
    EXPECT_EQ(error_text(call("apply_sessions_mutations",
                              {{"mutations", bj::array{update_session(session_json("b-note", "ctx-shared", kAccountB))}}})),
              "ACCOUNT_CHANGED");
    EXPECT_EQ(error_text(call("apply_sessions_mutations",
                              {{"mutations", bj::array{create_session(session_json("b-more", "ctx-shared", kAccountB))}}})),
              "ACCOUNT_CHANGED");
  }
  restart();
  auto stored = call("initialize_sessions_state", {{"state", bj::object{{"sessions", bj::array{}}}}});
  ASSERT_TRUE(stored.ok) << stored.json;
  for (const char* text : {"a typed in the shared project after a restart", "b typed without a project after a restart",
                           "a new after a restart", "b new"})
    EXPECT_NE(stored.json.find(text), std::string::npos) << text;
}

// B discards the contexts its deleted sessions used: B's go with their documents, A's stays whole,
// and the command answers as for any identifier it passes over.
TEST_F(AccountBoundary, SignedInAsBADiscardRemovesBsUnusedContextsAndKeepsAs) {
  store_two_accounts();
  auto upload = call(*table_->find("project_context_add_material"), desktop::RawBytes{"B's document text"},
                     {{"x-project-id", "ctx-b"}, {"x-file-name", "b.txt"}});
  ASSERT_TRUE(upload.ok) << upload.json;
  auto deleted = call("apply_sessions_mutations",
                      {{"mutations", bj::array{bj::object{{"type", "deleteSessions"}, {"sessionIds", bj::array{"b-note"}}}}}});
  ASSERT_TRUE(deleted.ok) << deleted.json;
  const auto a_files = [this] {
    auto files = files_under(data_);
    std::erase_if(files, [](const auto& file) { return file.first.find("ctx-a") == std::string::npos; });
    return files;
  };
  const auto a_before = a_files();
  ASSERT_TRUE(a_before.contains("project-context/ctx-a.json"));
  ASSERT_GE(a_before.size(), 2u) << "A's context and its document";

  auto discarded = call("project_context_discard", {{"projectIds", bj::array{"ctx-b", "ctx-a"}}});
  ASSERT_TRUE(discarded.ok) << discarded.json;
  EXPECT_EQ(discarded.json, "null");
  EXPECT_FALSE(stdfs::exists(data_ / "project-context" / "ctx-b.json"));
  EXPECT_FALSE(stdfs::exists(data_ / "project-materials" / "ctx-b"));
  EXPECT_EQ(a_files(), a_before);
}

// A preset's upload names its preset, not a project: it is not refused for a project it never reads.
TEST_F(AccountBoundary, APresetUploadIsNotCheckedForAProjectHeader) {
  store_two_accounts();
  auto created = call("context_preset_create_empty", {{"name", "B's preset"}});
  ASSERT_TRUE(created.ok) << created.json;
  std::string preset;
  const bj::value presets = bj::parse(created.json);
  for (const auto& listed : presets.as_array())
    if (listed.at("name").as_string() == "B's preset") preset = listed.at("id").as_string();
  ASSERT_FALSE(preset.empty()) << created.json;
  auto upload = call(*table_->find("context_preset_add_material"), desktop::RawBytes{"B's document text"},
                     {{"x-preset-id", preset}, {"x-project-id", "ctx-a"}, {"x-file-name", "b.txt"}});
  ASSERT_TRUE(upload.ok) << upload.json;
  EXPECT_NE(upload.json.find("b.txt"), std::string::npos) << upload.json;
}

TEST_F(AccountBoundary, SignedOutNoCommandReachesAnOwnedProject) {
  store_two_accounts();
  {
    std::lock_guard lock(account_mutex_);
    account_.reset();
  }
  EXPECT_EQ(error_text(call("autopilot_regeneration_input", {{"projectId", "ctx-a"}})), "ACCOUNT_CHANGED");
  EXPECT_EQ(call("project_context_discard", {{"projectIds", bj::array{"ctx-a"}}}).json, "null");
  EXPECT_TRUE(stdfs::exists(data_ / "project-context" / "ctx-a.json"));
}

}  // namespace
}  // namespace tolvek::app
