#include "autopilot/commands/autopilot_status.hpp"

#include "autopilot/store/autopilot_store.hpp"
#include "autopilot/workspace/ai_workspace_file.hpp"
#include "desktop/app.hpp"
#include "platform/platform.hpp"

namespace tolvek::autopilot {

records::AutopilotStatus build_autopilot_status(const desktop::App& app, const AutopilotState& state) {
  // Every text member comes from one source: the held workspace or the defaults.
  const records::AutopilotProfile profile = state.workspace ? *state.workspace : default_autopilot_profile();
  records::AutopilotStatus status;
  status.cloud_configured = platform::platform_is_configured(app);
  status.api_key_configured = false;
  status.custom_instructions = profile.custom_instructions;
  for (const auto& material : profile.materials)
    status.materials.push_back(records::AutopilotMaterialSummary{material.id, material.file_name, material.mime_type});
  status.mode = profile.mode;
  status.answer_style = profile.answer_style;
  status.model = profile.model;
  status.profile_configured = state.workspace.has_value();
  status.session_ready = state.prepared.has_value();
  status.supported_output_languages = std::nullopt;
  status.thinking_level = profile.thinking_level;
  return status;
}

Result<records::AutopilotStatus> autopilot_status_of(desktop::App& app, AutopilotStore& store) {
  return store.state.with_locked_ignoring_poison([&app](AutopilotState& state) -> Result<records::AutopilotStatus> {
    if (!state.workspace) state.workspace = TRY(read_ai_workspace(app.app_data_dir()));
    return build_autopilot_status(app, state);
  });
}

}  // namespace tolvek::autopilot
