#include "app/onboarding/onboarding_permissions.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "app/onboarding/onboarding_store.hpp"
#include "autopilot/capture_probe.hpp"
#include "base/glib_ptr.hpp"
#include "desktop/args.hpp"
#include "desktop/blocking_command.hpp"
#include "desktop/command_contract.hpp"
#include "json/codec.hpp"
#include "records/enums.hpp"
#include "os/audio/system_audio_probe.hpp"
#include "records/onboarding.hpp"
#include "runtime/task.hpp"

namespace tolvek::app {
namespace {

using desktop::CommandCall;
using desktop::RunKind;
using records::PermissionKind;

constexpr std::string_view kLanguagePage = "ms-settings:regionlanguage";
constexpr std::string_view kSoundPage = "ms-settings:sound";

constexpr records::Progress kCompletionRecord{2, true, false, true};

// The permission a request or a settings page is for.
struct OnboardingPermissionArgs {
  PermissionKind permission{};
};
constexpr auto json_record(std::type_identity<OnboardingPermissionArgs>) {
  namespace j = tolvek::json;
  return j::record<OnboardingPermissionArgs>("OnboardingPermissionArgs",
                                             j::required("permission", &OnboardingPermissionArgs::permission));
}

OnboardingProbes probes_of(desktop::App& app) {
  auto managed = app.managed<OnboardingProbes>();
  return managed ? *managed : system_onboarding_probes();
}

// A probe blocks its thread (the capture thread's join under the capture lock, the audio probe's
// thread), so probes run only on the blocking pool; the commands' own tasks only start them. An
// abnormal end gives the runtime's text.
Status run_probe(const std::function<Status()>& probe) {
  try {
    return probe();
  } catch (...) {
    return fail(runtime::describe_task_failure(std::current_exception()));
  }
}

std::function<Status()> probe_for(const OnboardingProbes& probes, PermissionKind permission) {
  return permission == PermissionKind::screen ? probes.screen : probes.system_audio;
}

Status open_with(const OnboardingProbes& probes, PermissionKind permission) {
  try {
    return probes.open_address(settings_page_address(permission));
  } catch (...) {
    return fail(runtime::describe_task_failure(std::current_exception()));
  }
}

// The two probes run in parallel, each as a task of the blocking pool; the one that ends last
// answers. A probe that fails or ends abnormally gives "unknown", never a failure.
void permissions_command(CommandCall& call, desktop::NoArgs) {
  struct Pending {
    std::mutex mutex;
    records::PermissionStates states;
    int remaining = 2;
    desktop::CommandReply reply;
  };
  auto pending = std::make_shared<Pending>();
  pending->reply = call.reply;
  const auto probes = probes_of(*call.app);
  auto start = [&](std::function<Status()> probe, records::PermissionState records::PermissionStates::*state) {
    call.app->blocking().spawn([pending, probe = std::move(probe), state] {
      const auto found = run_probe(probe) ? records::PermissionState::granted : records::PermissionState::unknown;
      std::lock_guard lock(pending->mutex);
      pending->states.*state = found;
      if (--pending->remaining == 0)
        pending->reply.succeed_json_text(records::onboarding_permissions_to_json(pending->states));
    });
  };
  start(probes.screen, &records::PermissionStates::screen);
  start(probes.system_audio, &records::PermissionStates::system_audio);
}

// The probe and what follows it (the progress record, or the settings page) in one blocking task.
Status request_permission(desktop::App& app, const OnboardingProbes& probes, PermissionKind permission) {
  auto probed = run_probe(probe_for(probes, permission));
  if (probed) {
    if (permission == PermissionKind::system_audio) TRY(update_onboarding_progress(app));
    return {};
  }
  const std::string& message = probed.error();
  if (permission == PermissionKind::screen && message.find(kOcrUnavailablePhrase) == std::string::npos) {
    return fail(message);
  }
  // Without a sound server there is nothing the sound settings could allow.
  if (permission == PermissionKind::system_audio && message == os::audio::kSoundServerNotRunning) return fail(message);
  TRY(open_with(probes, permission));
  return fail(message);
}

void request_permission_command(CommandCall& call, OnboardingPermissionArgs args) {
  desktop::answer_from_blocking_task(call, [app = call.app, probes = probes_of(*call.app), permission = args.permission] {
    return request_permission(*app, probes, permission);
  });
}

void open_permission_command(CommandCall& call, OnboardingPermissionArgs args) {
  desktop::answer_from_blocking_task(
      call, [app = call.app, permission = args.permission] { return open_windows_settings_page(*app, permission); });
}

// The probes and the save of a completion that holds the gate.
Result<desktop::JsonText> complete_holding_gate(desktop::App& app, OnboardingStore& s) {
  const auto probes = probes_of(app);
  TRY(run_probe(probes.screen));
  TRY(run_probe(probes.system_audio));
  Status saved;
  {
    auto guard = TRY(s.file_lock.lock());
    saved = save_onboarding_and_notify(app, kCompletionRecord);
  }
  TRY(std::move(saved));
  return desktop::JsonText{records::onboarding_progress_response(kCompletionRecord)};
}

// The gate is taken on the command's task, so a second completion fails at once; the probes and the
// save run as one blocking task, in sequence.
void complete_command(CommandCall& call, desktop::NoArgs) {
  auto store = desktop::managed_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  if (!(*store)->completion_gate.try_take()) return call.reply.fail(std::string(kSetupStillRunning));
  desktop::answer_from_blocking_task(call, [app = call.app, s = *store] {
    // Released on every way out, and before the answer: a page that calls again as soon as it has
    // its answer must not find the gate still taken.
    struct Release {
      CompletionGate& gate;
      ~Release() { gate.release(); }
    } release{s->completion_gate};
    return complete_holding_gate(*app, *s);
  });
}

// The first of the programs that is installed, started in the background.
Status spawn_first(const std::vector<std::vector<std::string>>& commands, std::string_view missing) {
  for (const auto& command : commands) {
    const base::glib::String found(g_find_program_in_path(command.front().c_str()));
    if (!found) continue;
    std::vector<gchar*> argv;
    argv.push_back(found.get());
    for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<gchar*>(command[i].c_str()));
    argv.push_back(nullptr);
    base::glib::ErrorOut error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                       error.out()))
      return fail(fmt::format("Could not open the settings: {}",
                              error ? error.get()->message : "the program could not be started"));
    return {};
  }
  return fail(std::string(missing));
}

}  // namespace

OnboardingProbes system_onboarding_probes() {
  return OnboardingProbes{
      [] { return autopilot::screen_capture::capture_probe_ocr(); },
      [] { return os::audio::probe_system_audio_permission(); },
      open_linux_settings_page,
  };
}

std::string_view settings_page_address(PermissionKind permission) {
  return permission == PermissionKind::screen ? kLanguagePage : kSoundPage;
}

Status open_linux_settings_page(std::string_view address) {
  if (address == kSoundPage) {
    return spawn_first({{"gnome-control-center", "sound"}, {"pavucontrol"}, {"pavucontrol-qt"}},
                       "No sound settings program is installed: install pavucontrol or your desktop's sound "
                       "settings, then allow Tolvek to record the sound output there");
  }
  if (address == kLanguagePage) {
    return fail(
        "Text recognition has no settings page on Linux: install the Tesseract language data of your "
        "language (the Debian package tesseract-ocr-eng for English, tesseract-ocr-deu for German, ...) and "
        "try again");
  }
  return fail(fmt::format("Unknown settings page {}", address));
}

Status open_windows_settings_page(desktop::App& app, PermissionKind permission) {
  return open_with(probes_of(app), permission);
}

std::vector<desktop::CommandEntry> onboarding_permission_commands() {
  return {
      desktop::declare<desktop::NoArgs, records::PermissionStates>("onboarding_permissions", RunKind::async,
                                                                   permissions_command),
      desktop::declare<OnboardingPermissionArgs, desktop::NoAnswer>("onboarding_request_permission", RunKind::async,
                                                                    request_permission_command,
                                                                    {.errors = {os::audio::kSoundServerNotRunning}}),
      desktop::declare<OnboardingPermissionArgs, desktop::NoAnswer>("onboarding_open_permission", RunKind::async,
                                                                    open_permission_command),
      desktop::declare<desktop::NoArgs, records::Progress>("onboarding_complete", RunKind::async, complete_command,
                                                           {.errors = {os::audio::kSoundServerNotRunning}}),
  };
}

}  // namespace tolvek::app
