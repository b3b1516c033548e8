/*
 * Fills the table of functions through which the Listen start reaches the rest of the program. Its
 * entries are free functions or lambdas without captures, and those that need the App receive it
 * as an argument, so the table itself holds no session state and can be shared as const.
 */
#include "app/listen_services.hpp"

#include <system_error>

#include "app/listen_coordinator_host.hpp"
#include "app/onboarding/onboarding_store.hpp"
#include "autopilot/analysis_context.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "voice/demo/voice_demo_commands.hpp"

namespace tolvek::app {
namespace {

// Takes the mode from the project's stored context but the language from the effective one, so
// both are loaded, and the first failure, a missing data directory included, is the answer.
Result<voice::ListenProjectContext> read_listen_context(desktop::App& app, std::string_view project_id) {
  const context::ContextRoot root{.data_dir = TRY(app.app_data_dir())};
  auto stored = TRY(context::load_project_context(root, project_id));
  auto effective = TRY(context::effective_project_context(app, project_id));
  return voice::ListenProjectContext{stored.mode, effective.context.language};
}

std::vector<records::SessionHistoryTurn> listen_history(std::vector<records::SessionHistoryTurn> history) {
  return autopilot::select_recent_session_history(std::move(history), autopilot::kListenHistoryLimits);
}

}  // namespace

// Resolves against the real path of the running executable, not the working directory. For a
// program at /opt/t/bin/app the first candidate is /opt/t/bin/share/tolvek/<resource>, the second
// /opt/t/share/tolvek/<resource>.
Result<std::filesystem::path> installed_resource(std::string_view resource) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  // A build tree keeps its resources beside the program (<build>/share/tolvek); an installation one
  // level up, under its prefix.
  const std::filesystem::path beside = program.parent_path() / "share" / "tolvek" / std::filesystem::path(resource);
  // With an error code passed, exists() answers false on failure instead of throwing, so an
  // unreadable path counts as absent.
  if (std::filesystem::exists(beside, ec)) return beside;
  // This path is returned unchecked: a missing resource shows up only when the caller opens it.
  return program.parent_path().parent_path() / "share" / "tolvek" / std::filesystem::path(resource);
}

std::shared_ptr<const voice::ListenStartServices> listen_start_services() {
  auto services = std::make_shared<voice::ListenStartServices>();
  services->project_context = read_listen_context;
  services->recent_history = listen_history;
  services->resolve_resource = installed_resource;
  // The result is dropped, so a failed onboarding update does not stop a Listen start.
  services->onboarding_progress = [](desktop::App& app) { (void)update_onboarding_progress(app); };
  // A demo starts only for a scenario the signed-in account prepared for this project.
  services->demo_scenario = [](desktop::App& app, base::Uuid account, std::string_view project_id,
                               std::string_view scenario) -> Status {
    // The scenario found is discarded; only the lookup's error matters here.
    TRY(voice::demo_store_scenario(app, account, project_id, scenario));
    return {};
  };
  // An unknown scenario gives an empty question, not an error.
  services->demo_question = [](desktop::App& app, base::Uuid owner, std::string_view project_id,
                               std::string_view scenario) {
    auto found = voice::demo_store_scenario(app, owner, project_id, scenario);
    return found ? std::move(found->question) : std::string();
  };
  services->question_detection = start_session_coordinator;
  return services;
}

}  // namespace tolvek::app
