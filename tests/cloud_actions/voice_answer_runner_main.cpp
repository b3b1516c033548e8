// Runs one Listen answer as the Listen host does: its pending marker written, the voice action
// started on the given backend and followed to its end, its result kept and the marker left for the
// page's acknowledgement. Prints "marked" when the platform run begins, "delta" at the first streamed
// text and "settled <status>" at the end, then waits on standard input: the kill tests end it with
// SIGKILL at one of these points.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "cloud_actions/voice_follow.hpp"
#include "platform/platform_fixture.hpp"
#include "voice/coordinator/voice_cloud_actions.hpp"

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// What the run works on; it lives in main, which waits for the run, so the run refers to it.
struct AnswerJob {
  tolvek::base::Uuid owner;
  tolvek::records::ActionRequest request;
  // The type the attempt takes by reference: a converted temporary would not outlive the call.
  std::optional<tolvek::records::VoiceRecovery> recovery;
  tolvek::voice::VoiceActionFiles files;
};

boost::asio::awaitable<tolvek::Result<tolvek::records::ActionSnapshot>> answer(tolvek::desktop::App& app,
                                                                            const AnswerJob& job) {
  using namespace tolvek;
  auto stop = runtime::make_watch<bool>(false);
  bool told = false;
  voice::StreamDeltaHandler on_delta = [&told](const voice::StreamDelta&) {
    if (!told) say("delta\n");
    told = true;
  };
  voice::VoicePlatformRun platform_run = [&app, &job](const records::ActionRequest& request, bool resume,
                                                      voice::StopSignal& stop, voice::StopSignal& close,
                                                      const voice::StreamDeltaHandler& on_delta, bool& rejected) {
    say("marked\n");
    return cloud_actions::drive_voice_action(
        app, job.owner, request, resume, stop, close,
        [&on_delta](const std::string& text, bool reset) { on_delta(voice::StreamDelta{text, reset}); }, rejected);
  };
  auto attempt = voice::run_voice_action_attempt(job.files, job.request, job.recovery, stop.second, on_delta,
                                                 platform_run);
  co_return co_await std::move(attempt);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolvek;
  if (argc != 7) return 2;
  const std::string url = argv[1], ca = argv[2], refresh = argv[3], owner_text = argv[4];
  auto owner = base::parse_uuid(owner_text);
  auto id = base::parse_uuid(argv[5]);
  auto session = base::parse_uuid(argv[6]);
  if (!owner || !id || !session) return 2;

  platform::test::CredentialKnobs knobs;
  const std::string space = std::string(platform::test::kIdentifier) + ".auth.127.0.0.1";
  knobs.entries[{space, std::string(platform::kRefreshTokenEntry)}] = refresh;
  knobs.entries[{space, std::string(platform::kLocalHistoryOwnerEntry)}] = owner_text;
  os::reset_credential_store_for_testing();
  os::set_credential_backend_factory(
      [&knobs] { return std::make_unique<platform::test::ScriptedCredentials>(knobs); });
  platform::set_platform_ca_file_for_testing(ca);
  desktop::App app(platform::test::platform_context(url), desktop::AppOptions{false, 2});
  cloud_actions::install_cloud_action_hooks();
  if (!platform::setup_platform_store(app) || !platform::register_platform_handles(app)) return 3;
  auto dir = app.app_data_dir();
  if (!dir) return 3;

  records::ActionRequest request;
  request.id = *id;
  request.kind = records::ActionKind::live_answer;
  request.session_id = *session;
  const records::VoiceRecovery recovery{std::nullopt, "project-1", "Asked", "What was asked?"};
  const voice::VoiceActionFiles files{&base::posix_file_system(), *dir, *owner, app.blocking().executor()};

  const AnswerJob job{*owner, request, recovery, files};
  auto ended = runtime::spawn_on(app.workers().executor(), answer(app, job)).blocking_join();
  if (!ended) {
    std::fprintf(stderr, "voice answer task: %s\n", ended.error().c_str());
    return 4;
  }
  if (!*ended) {
    std::printf("failed %s\n", ended->error().c_str());
    std::fflush(stdout);
    return 1;
  }
  std::printf("settled %d\n", static_cast<int>((*ended)->status));
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
