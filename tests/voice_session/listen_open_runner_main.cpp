// Opens a Listen session on the given backend as a Listen start does: a session left over by an
// earlier run is settled, the new one recorded, created and its heartbeat task started. Prints
// "opened" once the session is open (or "failed <code>"), then waits on standard input; when that
// ends it stops the session, ends it on the platform and prints "ended" (or "end failed <code>").
// The kill tests end it with SIGKILL at points of their choosing instead.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform_fixture.hpp"
#include "voice/session/listen_control.hpp"
#include "voice/session/listen_opening.hpp"

namespace {

using namespace tolvek;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What the opening and the end work on; it lives in main, which waits for both.
struct Run {
  desktop::App& app;
  base::Uuid owner;
  std::string session_id;
  std::filesystem::path app_data_dir;
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> stop = runtime::make_watch(false);
  std::pair<runtime::WatchSender<bool>, runtime::WatchReceiver<bool>> finishing = runtime::make_watch(false);
  std::shared_ptr<voice::LeaseClock> lease_clock = std::make_shared<voice::LeaseClock>();
};

boost::asio::awaitable<Result<voice::OpenedListenSession>> open(Run& run) {
  voice::ListenOpening opening{.owner = run.owner,
                               .session_id = run.session_id,
                               .demo_scenario_id = std::nullopt,
                               .stop_flag = run.stop.second,
                               .finishing_flag = run.finishing.second,
                               .lease_clock = run.lease_clock,
                               .app_data_dir = run.app_data_dir,
                               .clock = voice::system_listen_clock(),
                               .install = {},
                               .fail_session = {}};
  opening.install = [](std::shared_ptr<voice::ListenSharedState>) -> boost::asio::awaitable<bool> { co_return true; };
  opening.fail_session = [](std::string code) -> boost::asio::awaitable<void> {
    say("session failed " + code);
    co_return;
  };
  auto opening_run = voice::open_listen_session(run.app, std::move(opening));
  co_return co_await std::move(opening_run);
}

boost::asio::awaitable<Status> end(desktop::App& app, std::shared_ptr<voice::ListenSharedState> state) {
  auto guard = co_await voice::listen_recovery_lock().lock();
  auto ending = voice::apply_session_response(app, *state, std::string(voice::kEnd), false);
  co_return co_await std::move(ending);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string url = argv[1], ca = argv[2], refresh = argv[3], owner_text = argv[4], session_id = argv[5];
  auto owner = base::parse_uuid(owner_text);
  if (!owner) return 2;

  platform::test::CredentialKnobs knobs;
  const std::string space = std::string(platform::test::kIdentifier) + ".auth.127.0.0.1";
  knobs.entries[{space, std::string(platform::kRefreshTokenEntry)}] = refresh;
  knobs.entries[{space, std::string(platform::kLocalHistoryOwnerEntry)}] = owner_text;
  os::reset_credential_store_for_testing();
  os::set_credential_backend_factory([&knobs] { return std::make_unique<platform::test::ScriptedCredentials>(knobs); });
  platform::set_platform_ca_file_for_testing(ca);
  desktop::App app(platform::test::platform_context(url), desktop::AppOptions{false, 2});
  if (!platform::setup_platform_store(app) || !platform::register_platform_handles(app)) return 3;
  auto dir = app.app_data_dir();
  if (!dir) return 3;

  Run run{app, *owner, session_id, *dir};
  auto opened = runtime::spawn_on(app.workers().executor(), open(run)).blocking_join();
  if (!opened) {
    std::fprintf(stderr, "opening task: %s\n", opened.error().c_str());
    return 4;
  }
  if (!*opened) {
    say("failed " + opened->error());
    return 1;
  }
  say("opened");
  char byte = 0;
  while (::read(0, &byte, 1) > 0) {
  }
  run.stop.first.send(true);  // ends the heartbeat task
  auto ended = runtime::spawn_on(app.workers().executor(), end(app, (*opened)->state)).blocking_join();
  if (!ended || !*ended) {
    say("end failed " + (ended ? ended->error() : ended.error()));
    return 1;
  }
  say("ended");
  app.workers().join();
  return 0;
}
