/*
 * Lets a test run account commands by name through a command table and then look at their effects:
 * the requests kept by the fake platform, the browser pages and events recorded here, and the
 * files in the application-data directory. The seeding helpers write those files directly, so a
 * test can start from the local data of several owners without signing them in. The browser opener
 * and the sessions cache are process-wide, so the constructor sets them up and the destructor
 * resets them once the login task has been stopped. Recorded pages and events share one mutex,
 * because commands may add to them from another thread.
 */
#pragma once
// The platform fixture with what the account commands reach besides the platform: the sessions
// store over the application-data directory, a fake browser, the events sent to the windows, the
// account commands called through the real dispatcher, and seeded local data of several accounts.

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "desktop/dispatch.hpp"
#include "json/writer.hpp"
#include "platform/account_commands.hpp"
#include "platform/browser_sign_in.hpp"
#include "platform_fixture.hpp"
#include "records/sessions_state.hpp"
#include "store/sessions/sessions_commands.hpp"
#include "store/sessions/sessions_storage.hpp"
#include "store/sessions/sessions_store.hpp"
#include "support/command_call/command_call.hpp"

namespace tolvek::platform::test {

namespace stdfs = std::filesystem;

// Title and text are built from the id so that sessions can be told apart: "a" gives "Session a"
// and "notes of a". They read s.id because id has been moved from by then.
inline records::StoredSession stored_session(std::string id, std::optional<std::string> owner) {
  records::StoredSession s;
  s.id = std::move(id);
  s.owner_user_id = std::move(owner);
  s.title = "Session " + s.id;
  s.text = "notes of " + s.id;
  s.created_at = "2026-01-01T00:00:00Z";
  s.updated_at = s.created_at;
  return s;
}

class AccountTest : public PlatformTest {
 protected:
  AccountTest() : table_(account_commands()) {
    // Without this, sessions cached by an earlier test in the same process could be served in
    // place of this test's files.
    store::forget_sessions_cache();
    app_.manage(store::make_sessions_store(app_));
    set_browser_opener_for_testing([this](const std::string& url) -> Status {
      std::lock_guard lock(mutex_);
      if (refuse_browser_) return fail("no browser here");
      opened_.push_back(url);
      return {};
    });
    app_.observe_events([this](std::string_view event, const bj::value& payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(event), payload);
    });
    data_ = *app_.app_data_dir();
    stdfs::create_directories(data_);
  }
  ~AccountTest() override {
    // The login task goes first: it can still use the opener and the observer, which write to
    // members of this object.
    auto stop = [](std::shared_ptr<PlatformStore> store) -> boost::asio::awaitable<Result<bool>> {
      co_await cancel_login_task(*store);
      co_return true;
    };
    (void)run(stop(store_));
    set_browser_opener_for_testing({});
    store::forget_sessions_cache();
  }

  tolvek::test::CommandAnswer call(const std::string& name, bj::object args = {}) {
    return tolvek::test::call_command(table_, app_, name, bj::value(std::move(args)));
  }
  // The answer's error code, or "<success>".
  std::string error(const std::string& name, bj::object args = {}) {
    // A refusal arrives as a JSON string, so parsing it strips the quotes.
    auto answer = call(name, std::move(args));
    if (answer.ok) return "<success>";
    return std::string(bj::parse(answer.json).as_string());
  }
  // On an error the test is marked failed and null is returned, so the caller carries on.
  bj::value result(const std::string& name, bj::object args = {}) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    return answer.ok ? bj::parse(answer.json) : bj::value();
  }

  std::size_t event_count(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [event, payload] : events_) n += event == name;
    return n;
  }
  std::vector<std::string> opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // The body of the latest request (of that method, when given) whose target starts with `route`.
  bj::value last_body(const std::string& route, const std::string& method = {}) {
    // Searched from the newest request back. Null means either that none matched or that the match
    // had no body.
    auto all = fake_.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->target.starts_with(route) && (method.empty() || it->method == method))
        return it->body.empty() ? bj::value() : bj::parse(it->body);
    return nullptr;
  }

  // sessions.json with the given sessions, in this order.
  void seed_sessions(std::vector<records::StoredSession> sessions, std::optional<std::string> active) {
    records::SessionsState state;
    state.sessions = std::move(sessions);
    state.active_session_id = std::move(active);
    state.order_initialized = true;
    state.analysis_backfill_version = 1;
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(store::sessions_storage_locked_update(base::posix_file_system(), data_ / "sessions.json", state));
  }
  std::optional<records::SessionsState> stored_sessions() {
    // An empty result can mean a load error, which also fails the test, or that there was no
    // stored state.
    auto state = store::load_sessions_state_locked(base::posix_file_system(), data_ / "sessions.json");
    EXPECT_TRUE(state) << state.error();
    return state ? *state : std::nullopt;
  }
  static std::vector<std::string> ids_of(const records::SessionsState& state) {
    std::vector<std::string> ids;
    for (const auto& s : state.sessions) ids.push_back(s.id);
    return ids;
  }
  static void write_file(const stdfs::path& path, const std::string& text) {
    stdfs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A transcript and a kept cloud-action result of the owner.
  void seed_owner_files(const std::string& owner) {
    write_file(data_ / "transcripts" / owner / "5b3f2a1e-8c4d-4e6f-9a0b-1c2d3e4f5a6b.jsonl", "{}\n");
    write_file(data_ / "cloud-actions" / owner / "results" / "c56a4180-65aa-42ec-a945-5fd21dec0538.json", "{}");
  }
  // True while either directory is left, so false shows that both are gone.
  bool owner_files_present(const std::string& owner) {
    return stdfs::exists(data_ / "transcripts" / owner) || stdfs::exists(data_ / "cloud-actions" / owner);
  }

  desktop::CommandTable table_;
  stdfs::path data_;
  // Guards refuse_browser_, opened_ and events_; a test that changes refuse_browser_ needs to hold
  // it too.
  std::mutex mutex_;
  bool refuse_browser_ = false;
  std::vector<std::string> opened_;
  std::vector<std::pair<std::string, bj::value>> events_;
};

}  // namespace tolvek::platform::test
