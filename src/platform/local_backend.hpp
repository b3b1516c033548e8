#pragma once
// The platform backend run locally for development (the program tolvek-local-platform), as both
// sides see it: its state folder, the hand-off file it leaves there for Tolvek (its address, its
// publishable key and the authority its certificate comes from), and, in debug builds, which
// backend Tolvek uses: a small file in Tolvek's application-data directory. Release builds never
// read either file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_paths.hpp"
#include "base/result.hpp"
#include "records/platform_auth.hpp"

namespace tolvek::platform {

// "$XDG_DATA_HOME/tolvek-local-platform", or the absolute folder in TOLVEK_LOCAL_PLATFORM_DIR.
inline constexpr std::string_view kLocalPlatformFolder = "tolvek-local-platform";
inline constexpr const char* kLocalPlatformDirVariable = "TOLVEK_LOCAL_PLATFORM_DIR";
inline constexpr std::string_view kHandoffFile = "handoff.json";
// In Tolvek's application-data directory: {"backend":"local"} or {"backend":"production"}.
inline constexpr std::string_view kBackendChoiceFile = "debug-backend.json";
inline constexpr std::string_view kLocalRegion = "local";
// The local backend's own page that stands in for the sign-in providers, on the backend's origin.
inline constexpr std::string_view kLocalSignInPagePath = "/local-identity/authorize";
inline constexpr std::string_view kDebugBuildsOnly = "Backend switching is only available in debug builds";

struct LocalBackendHandoff {
  std::string supabase_url;  // "https://127.0.0.1:<port>/"
  std::string publishable_key;
  std::string ca_file;  // absolute path of the authority's PEM file
  bool operator==(const LocalBackendHandoff&) const = default;
};

Result<std::filesystem::path> local_platform_state_dir(const base::EnvLookup& env = base::process_env());

// The file's JSON text (indented), and its reading: a backend on 127.0.0.1 over https with a port,
// a publishable key, and an absolute authority file that exists. Blocking.
std::string local_backend_handoff_text(const LocalBackendHandoff& handoff);
Result<LocalBackendHandoff> read_local_backend_handoff(const std::filesystem::path& file);

// Whether this build has the developer-build commands and the backend switch (debug builds).
bool debug_commands_available();
#ifdef TOLVEK_PLATFORM_TEST_SEAMS
// Lets a test run the release behaviour in a debug build (or the reverse); none restores the build's.
void set_debug_commands_available_for_testing(std::optional<bool> available);
#endif

// The stored choice: production when there is no file; a file that does not read is an error. Blocking.
Result<records::Backend> read_backend_choice(const std::filesystem::path& app_data_dir);
Status write_backend_choice(const std::filesystem::path& app_data_dir, records::Backend backend);

// What a debug build uses: the choice, and the hand-off when "local" is chosen and its hand-off
// reads. `local_available`: the hand-off reads. Blocking.
struct BackendSelection {
  records::BackendStatus status;
  std::optional<LocalBackendHandoff> local;  // set exactly when local is active
};
BackendSelection resolve_backend_selection(const std::optional<std::filesystem::path>& app_data_dir,
                                           const base::EnvLookup& env = base::process_env());

}  // namespace tolvek::platform
