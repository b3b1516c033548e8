// Saves settings.json in a loop until killed. Save n stores n in the Focus Mode position (and changes
// the file's length with it); after each successful save it writes "n\n" to standard output, so the
// parent knows which saves were acknowledged.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "store/settings/settings_defaults.hpp"
#include "store/settings/settings_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: settings_save_loop <settings.json>\n", stderr);
    return 2;
  }
  const std::filesystem::path path = argv[1];
  for (long n = 1; n <= 100000; ++n) {
    tolvek::records::SettingsState state = tolvek::store::build_default_settings();
    state.focus_mode.position_x = static_cast<double>(n);
    state.focus_mode.position_y = static_cast<double>(-n);
    if (n % 2 == 0) state.shortcuts["toggleWindow"] = std::nullopt;
    if (n % 3 == 0) state.application.language = "de";
    auto saved = tolvek::store::save_settings_file(tolvek::base::posix_file_system(), path, state);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      return 1;
    }
    const std::string line = fmt::format("{}\n", n);
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  }
  return 0;
}
