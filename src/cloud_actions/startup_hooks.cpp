/*
 * Fills two slots of lower layers: platform set-up then adds two shared stores to the app, and the
 * sessions store can prune cached action results through the real file system.
 */
#include "cloud_actions/startup_hooks.hpp"

#include <memory>

#include "base/fs.hpp"
#include "cloud_actions/local_content/local_results.hpp"
#include "cloud_actions/registry.hpp"
#include "cloud_actions/voice_left_answers.hpp"
#include "desktop/app.hpp"
#include "platform/setup.hpp"
#include "store/sessions/sessions_store.hpp"

namespace tolvek::cloud_actions {

void install_cloud_action_hooks() {
  platform::install_platform_setup_addition(
      [](desktop::App& app) {
        // Shared, because each registration keeps its own reference and erases its entry through
        // it when destroyed.
        app.manage(std::make_shared<CloudActionStore>());
        app.manage(std::make_shared<LeftVoiceAnswers>());
      });
  store::install_action_result_pruning([](const std::filesystem::path& data_dir, const base::Uuid& owner,
                                          const std::vector<base::Uuid>& sessions,
                                          const std::vector<base::Uuid>& actions) {
    return prune_cached_action_results(base::posix_file_system(), data_dir, owner, sessions, actions);
  });
}

}  // namespace tolvek::cloud_actions
