/*
 * Runs the permission probes for the onboarding commands and turns their results into answers.
 * Each command takes its probes from the app or the system and runs them on threads of their own
 * while it waits. A request that fails may open a settings page, and a passed system-audio request
 * is recorded in the onboarding file. Completion runs both probes under the one-permit gate and
 * then saves a fixed record under the file lock.
 */
#include "app/onboarding_permissions.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <exception>
#include <future>
#include <string>

#include "app/onboarding_store.hpp"
#include "autopilot/screen_capture/capture_thread.hpp"
#include "desktop/args.hpp"
#include "os/audio/system_audio_probe.hpp"
#include "records/onboarding.hpp"
#include "runtime/errors.hpp"

namespace tolvek::app {
namespace {

using desktop::CommandCall;
using desktop::RunKind;
using records::PermissionKind;

constexpr std::string_view kLanguagePage = "ms-settings:regionlanguage";
constexpr std::string_view kSoundPage = "ms-settings:sound";

// Completion writes this whole record without reading the stored one, so whatever the file held
// before is replaced.
constexpr records::Progress kCompletionRecord{2, true, false, true};

// Returns a copy, so a command works with one set of probes from start to end.
OnboardingProbes probes_of(desktop::App& app) {
  auto managed = app.store<OnboardingProbes>();
  return managed ? *managed : system_onboarding_probes();
}

// A probe blocks its thread (the capture thread's join, the audio probe's), so it runs on a thread
// of its own; the command only waits. An abnormal end gives the runtime's text.
std::future<Status> start_probe(std::function<Status()> probe) {
  // The launch policy is given explicitly because the default may defer the probe until get() and
  // run it on the caller's thread. The probe is moved into the task, which therefore does not
  // depend on the caller's copy.
  return std::async(std::launch::async, [probe = std::move(probe)]() -> Status {
    try {
      return probe();
    } catch (const std::exception& e) {
      return fail(std::string(runtime::kTaskFailedPrefix) + e.what());
    } catch (...) {
      return fail(std::string(runtime::kTaskFailedPrefix) + "unknown failure");
    }
  });
}

// Waits for the result, so the caller is blocked for as long as the probe takes.
Status run_probe(const std::function<Status()>& probe) { return start_probe(probe).get(); }

std::function<Status()> probe_for(const OnboardingProbes& probes, PermissionKind permission) {
  return permission == PermissionKind::screen ? probes.screen : probes.system_audio;
}

Status open_with(const OnboardingProbes& probes, PermissionKind permission) {
  try {
    return probes.open_address(settings_page_address(permission));
  } catch (const std::exception& e) {
    return fail(std::string(runtime::kTaskFailedPrefix) + e.what());
  }
}

void permissions_command(CommandCall& call) {
  const auto probes = probes_of(*call.app);
  // Both probes are started before either result is awaited, so they overlap: one of 2 seconds and
  // one of 3 take about 3 together, not 5.
  auto screen = start_probe(probes.screen);
  auto audio = start_probe(probes.system_audio);
  records::PermissionStates states;
  // A failed probe is reported as unknown rather than denied, and its message is dropped; the
  // request command is the one that returns the text.
  states.screen = screen.get() ? records::PermissionState::granted : records::PermissionState::unknown;
  states.system_audio = audio.get() ? records::PermissionState::granted : records::PermissionState::unknown;
  call.reply.succeed_json_text(records::onboarding_permissions_to_json(states));
}

void request_permission_command(CommandCall& call) {
  auto permission = records::onboarding_permission_command_arg(call.name, desktop::command_payload(call));
  if (!permission) return call.reply.fail(permission.error());
  const auto probes = probes_of(*call.app);
  auto probed = run_probe(probe_for(probes, *permission));
  if (probed) {
    if (*permission == PermissionKind::system_audio) {
      // The probe has passed, yet the command still fails if this cannot be saved. A passed screen
      // probe has nothing to record.
      if (auto recorded = update_onboarding_progress(*call.app); !recorded) return call.reply.fail(recorded.error());
    }
    return call.reply.succeed(nullptr);
  }
  const std::string& message = probed.error();
  // A screen failure without the OCR phrase is returned as it is and opens no page. A missing text
  // recognition language, or any failure of system audio, goes on to the settings page.
  if (*permission == PermissionKind::screen && message.find(kOcrUnavailablePhrase) == std::string::npos) {
    return call.reply.fail(message);
  }
  // If the page cannot be opened, that error replaces the probe's. With the system opener this is
  // what happens for a missing language: kLanguagePage has no page on Linux, so the user gets the
  // text that names the packages to install.
  if (auto opened = open_with(probes, *permission); !opened) return call.reply.fail(opened.error());
  // Opening the page grants nothing yet, so the command still fails with the probe's message.
  call.reply.fail(message);
}

void open_permission_command(CommandCall& call) {
  auto permission = records::onboarding_permission_command_arg(call.name, desktop::command_payload(call));
  if (!permission) return call.reply.fail(permission.error());
  if (auto opened = open_windows_settings_page(*call.app, *permission); !opened) {
    return call.reply.fail(opened.error());
  }
  call.reply.succeed(nullptr);
}

// The probes and the save of a completion that holds the gate.
Result<std::string> complete_holding_gate(CommandCall& call, OnboardingStore& s) {
  const auto probes = probes_of(*call.app);
  // The probes run one after the other, and the first failure ends the completion with nothing
  // saved.
  if (auto screen = run_probe(probes.screen); !screen) return fail(screen.error());
  if (auto audio = run_probe(probes.system_audio); !audio) return fail(audio.error());
  Status saved;
  {
    // The lock is taken after the probes and covers just the save, so slow probes do not hold up
    // other users of the file.
    auto guard = s.file_lock.lock();
    if (!guard) return fail(guard.error());
    saved = save_onboarding_and_notify(*call.app, kCompletionRecord);
  }
  if (!saved) return fail(saved.error());
  return records::onboarding_progress_response(kCompletionRecord);
}

void complete_command(CommandCall& call) {
  auto store = desktop::store_arg<OnboardingStore>(call, call.name, "store", "OnboardingStore");
  if (!store) return call.reply.fail(store.error());
  OnboardingStore& s = **store;
  // A second completion that arrives while one is running is refused at once instead of waiting
  // for it.
  if (!s.completion_gate.try_take()) return call.reply.fail(std::string(kSetupStillRunning));
  Result<std::string> completed;
  {
    // Released on every way out, and before the answer: a page that calls again as soon as it has
    // its answer must not find the gate still taken.
    struct Release {
      CompletionGate& gate;
      ~Release() { gate.release(); }
    } release{s.completion_gate};
    completed = complete_holding_gate(call, s);
  }
  if (!completed) return call.reply.fail(completed.error());
  call.reply.succeed_json_text(std::move(*completed));
}

// The first of the programs that is installed, started in the background.
Status spawn_first(const std::vector<std::vector<std::string>>& commands, std::string_view missing) {
  for (const auto& command : commands) {
    // Gives a newly allocated full path, or null when the program is not installed, in which case
    // the next one is tried.
    gchar* found = g_find_program_in_path(command.front().c_str());
    if (!found) continue;
    std::vector<gchar*> argv;
    argv.push_back(found);
    // The argument strings are borrowed from the command, which outlives the call; the cast is
    // there because GLib's signature takes non-const pointers.
    for (std::size_t i = 1; i < command.size(); ++i) argv.push_back(const_cast<gchar*>(command[i].c_str()));
    argv.push_back(nullptr);
    GError* error = nullptr;
    // No search flag is passed, so argv[0] has to be the full path found above. The child is left
    // to GLib to reap, as G_SPAWN_DO_NOT_REAP_CHILD is not set.
    const gboolean started = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                           nullptr, nullptr, &error);
    g_free(found);
    if (!started) {
      std::string text = error ? error->message : "the program could not be started";
      if (error) g_error_free(error);
      // A program that is installed but does not start ends the search; the later ones are not
      // tried.
      return fail(fmt::format("Could not open the settings: {}", text));
    }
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
  // The Windows-style addresses serve as keys here: the sound address picks a program to start,
  // the language address an explanation.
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
      {"onboarding_permissions", RunKind::async, permissions_command},
      {"onboarding_request_permission", RunKind::async, request_permission_command},
      {"onboarding_open_permission", RunKind::async, open_permission_command},
      {"onboarding_complete", RunKind::async, complete_command},
  };
}

}  // namespace tolvek::app
