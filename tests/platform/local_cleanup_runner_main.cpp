// Removes one account's local data from the application-data folder of its environment, as the
// deletion status does: "ready" on standard output just before, "done" once it succeeded. The kill
// tests end it with SIGKILL somewhere in between.
#include <cstdio>

#include "base/app_paths.hpp"
#include "base/uuid.hpp"
#include "platform/local_account_data.hpp"
#include "store/sessions/sessions_services.hpp"
#include "store/sessions/sessions_store.hpp"

int main(int argc, char** argv) {
  using namespace tolvek;
  if (argc != 2) return 2;
  auto owner = base::parse_uuid(argv[1]);
  auto dir = base::app_data_dir();
  if (!owner || !dir) return 2;
  store::SessionsStore sessions(store::default_sessions_services([dir = *dir]() -> Result<std::filesystem::path> {
    return dir;
  }));
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  auto done = platform::delete_local_account_data(sessions, *dir, *owner);
  std::fputs(done ? "done\n" : "failed\n", stdout);
  std::fflush(stdout);
  return done ? 0 : 1;
}
