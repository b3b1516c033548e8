// The session store's cleanup prunes the kept cloud-action results of the sessions it purges.
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud_actions/cloud_actions.hpp"
#include "cloud_actions/startup_hooks.hpp"
#include "store/sessions/sessions_services.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::cloud_actions {
namespace {

namespace fs = std::filesystem;

// Saves one result for each of two sessions, prunes one session through the session store's
// services and reads both results back. Both belong to the same owner and directory, so the
// session alone decides which goes.
TEST(SessionPruning, TheCleanupHookDropsThePurgedSessionsResultsAndKeepsOthers) {
  const tolvek::test::TempDir temp("cloud-prune");
  const fs::path dir = temp.path();
  const auto owner = *base::new_uuid_v4();
  const auto purged = *base::new_uuid_v4();
  const auto kept = *base::new_uuid_v4();
  // The session is part of the request and not of the snapshot, so the write needs both, under one
  // shared id.
  auto save = [&](const base::Uuid& session) {
    records::ActionRequest request;
    request.id = *base::new_uuid_v4();
    request.kind = records::ActionKind::summary;
    request.session_id = session;
    records::ActionSnapshot snapshot;
    snapshot.id = request.id;
    snapshot.status = records::ActionStatus::completed;
    snapshot.result = "summary";
    EXPECT_TRUE(write_local_action_content(base::posix_file_system(), dir, owner, request, snapshot));
    return request.id;
  };
  const auto gone = save(purged);
  const auto stays = save(kept);
  // Installed before the services are built and used, so that the pruning below has the hook in
  // place.
  install_cloud_action_hooks();
  auto services = store::default_sessions_services([dir]() -> Result<fs::path> { return dir; });
  ASSERT_TRUE(services.prune_action_results(dir, owner, {purged}, {}));
  auto read = [&](const base::Uuid& id) { return read_local_action_content(base::posix_file_system(), dir, owner, id); };
  // A pruned result reads as a success without a value, not as an error.
  EXPECT_EQ(read(gone), Result<std::optional<records::ActionSnapshot>>(std::nullopt));
  auto still = read(stays);
  ASSERT_TRUE(still);
  EXPECT_TRUE(still->has_value());
}

}  // namespace
}  // namespace tolvek::cloud_actions
