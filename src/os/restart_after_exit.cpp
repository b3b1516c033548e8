#include "os/restart_after_exit.hpp"

#include <spawn.h>
#include <unistd.h>

#include <string>

#include "base/fs.hpp"

extern char** environ;

namespace tolvek::os {

std::vector<std::string> own_arguments() {
  const std::string all = base::read_text_file(base::posix_file_system(), "/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool start_after_this_process(const std::filesystem::path& program, std::string_view name) {
  const std::vector<std::string> args = own_arguments();
  std::vector<std::string> argv{"/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"",
                                std::string(name), std::to_string(::getpid()), program.string()};
  if (!args.empty()) argv.insert(argv.end(), args.begin() + 1, args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const bool started = posix_spawn(&pid, "/bin/sh", nullptr, &attributes, raw.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  return started;
}

}  // namespace tolvek::os
