// The three sessions commands through the dispatcher, with the store managed by the application.
#include <gtest/gtest.h>

#include "desktop/dispatch.hpp"
#include "desktop_plugins/call_helpers.hpp"
#include "runtime/thread_name.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

namespace bj = boost::json;
using desktop::testing::route;

// Runs the commands by name through a real application object. No store is managed here: each test
// adds its own, which lets the first one check the answer without any.
class SessionsCommandsTest : public SessionsDirTest {
 protected:
  void SetUp() override {
    SessionsDirTest::SetUp();
    app_ = std::make_unique<desktop::App>(desktop::testing::app_context(), desktop::AppOptions{false, 2});
    // Being static, the table is built once and outlives the application of each test.
    static const desktop::CommandTable table(sessions_commands());
    EXPECT_TRUE(app_->add_commands(table.entries()));
  }
  void TearDown() override {
    // The application goes first because it holds the managed store, whose directory and cache the
    // base class then clears away.
    app_.reset();
    SessionsDirTest::TearDown();
  }
  std::unique_ptr<desktop::App> app_;
};

// Builds the state as a window would send it: sessions with only the four basic keys, so the
// reader has to fill in the rest.
bj::value state_json(std::vector<std::string> ids, bool ordered = true) {
  bj::array sessions;
  for (auto& id : ids) sessions.push_back({{"id", id}, {"title", ""}, {"text", ""}, {"updatedAt", ""}});
  return {{"orderInitialized", ordered}, {"sessions", sessions}};
}

TEST_F(SessionsCommandsTest, WithoutTheManagedStoreTheCommandsFail) {
  auto a = route(*app_, "initialize_sessions_state", "main", bj::object{{"state", state_json({"a"})}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("SessionsStore"), std::string::npos) << a.json;
}

TEST_F(SessionsCommandsTest, LoadMutateAndSelect) {
  app_->manage(std::make_shared<SessionsStore>(services()));
  // A state of the wrong type must be refused before anything is stored, hence the check that no
  // file appeared.
  auto bad = route(*app_, "initialize_sessions_state", "main", bj::object{{"state", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(stdfs::exists(sessions_path()));
  auto before = route(*app_, "select_active_session", "main", bj::object{{"sessionId", "a"}});
  // Errors are answered as JSON strings, so the quotes are part of the expected text.
  EXPECT_EQ(before.json, "\"Unknown session\"");

  auto loaded = route(*app_, "initialize_sessions_state", "main", bj::object{{"state", state_json({"a", "b"})}});
  ASSERT_TRUE(loaded.ok) << loaded.json;
  EXPECT_EQ(parse_plain(loaded.json).at("sessions").as_array().size(), 2u);

  bj::value create = {{"type", "createSession"},
                      {"session", {{"id", "n"}, {"title", "New"}, {"text", ""}, {"updatedAt", ""}}}};
  auto applied = route(*app_, "apply_sessions_mutations", "aux", bj::object{{"mutations", bj::array{create}}});
  ASSERT_TRUE(applied.ok) << applied.json;
  auto state = parse_plain(applied.json);
  // Creating a session also makes it the active one, without a separate selection.
  EXPECT_EQ(state.at("activeSessionId").as_string(), "n");
  {
    // The block ends the lock before the next command. The selection below emits an event from a
    // pool thread, and that hook takes the same mutex, so holding it here would leave both
    // waiting.
    std::lock_guard lock(recorded_->mutex);
    ASSERT_FALSE(recorded_->events.empty());
    const auto& [name, payload] = recorded_->events.back();
    EXPECT_EQ(name, "sessions-mutated");
    // The request carried no captureSessionStarts. The empty array shows that the event is written
    // from the parsed session and is not an echo of what was sent.
    EXPECT_EQ(payload.at(0).at("session").at("captureSessionStarts").as_array().size(), 0u);
    EXPECT_EQ(payload.at(0).at("type").as_string(), "createSession");
  }
  auto selected = route(*app_, "select_active_session", "main", bj::object{{"sessionId", "b"}});
  EXPECT_TRUE(selected.ok);
  EXPECT_EQ(selected.json, "null");
  EXPECT_FALSE(route(*app_, "apply_sessions_mutations", "main", bj::object{{"mutations", 1}}).ok);
  // An empty batch would be fine by itself, so the failure can only come from the initial state.
  auto wrong_initial = route(*app_, "apply_sessions_mutations", "main",
                             bj::object{{"mutations", bj::array{}}, {"initialState", "x"}});
  EXPECT_FALSE(wrong_initial.ok);
}

TEST_F(SessionsCommandsTest, TheBodiesRunOnTheBlockingPool) {
  auto services_on_record = services();
  auto threads = std::make_shared<std::vector<std::string>>();
  // The capture copies the old hook before the assignment replaces it, so events are still
  // recorded. The list is shared because the store keeps this hook until TearDown, after the test
  // body has ended.
  services_on_record.emit = [threads, inner = services_on_record.emit](std::string_view event,
                                                                       const bj::value& payload) {
    threads->push_back(runtime::current_thread_name());  // the store's mutex serialises the bodies
    inner(event, payload);
  };
  app_->manage(std::make_shared<SessionsStore>(std::move(services_on_record)));
  ASSERT_TRUE(route(*app_, "initialize_sessions_state", "main", bj::object{{"state", state_json({"a", "b"})}}).ok);
  ASSERT_TRUE(route(*app_, "select_active_session", "main", bj::object{{"sessionId", "b"}}).ok);
  bj::value rename = {{"type", "renameSession"}, {"sessionId", "a"}, {"title", "Renamed"}, {"updatedAt", "x"}};
  auto applied = route(*app_, "apply_sessions_mutations", "main", bj::object{{"mutations", bj::array{rename}}});
  ASSERT_TRUE(applied.ok) << applied.json;
  // Without this check the loop below would pass on an empty list.
  ASSERT_GE(threads->size(), 2u) << "a selection and a batch are announced";
  for (const auto& name : *threads) EXPECT_EQ(name, "tolvek-blocking");
}

}  // namespace
}  // namespace tolvek::store::test
