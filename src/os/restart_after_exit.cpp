#include "os/restart_after_exit.hpp"

#include <unistd.h>

#include <string>

#include "base/child_spawn.hpp"
#include "base/fs.hpp"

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

namespace {

// $1 is the process waited for, the rest the program and its arguments. A process whose parent does
// not reap it stays a zombie that `kill -0` still reaches, so the state in /proc decides: a zombie
// ("Z") or dead ("X") one has ended. Only where /proc has no readable entry for it (gone, or a /proc
// of another pid namespace) does the signal check decide.
constexpr const char* kWaitThenExec =
    "ended() {"
    " s=;"
    " { while IFS= read -r l; do case $l in State:*) s=${l#State:}; break;; esac; done < \"/proc/$1/status\"; } 2>/dev/null;"
    " if [ -n \"$s\" ]; then set -- $s; case $1 in Z|X) return 0;; esac; return 1; fi;"
    " ! kill -0 \"$1\" 2>/dev/null;"
    " };"
    " while ! ended \"$1\"; do sleep 0.2; done; shift; exec \"$@\"";

}  // namespace

bool start_after_this_process(const std::filesystem::path& program, std::string_view name) {
  const std::vector<std::string> args = own_arguments();
  std::vector<std::string> argv{"/bin/sh", "-c", kWaitThenExec, std::string(name), std::to_string(::getpid()),
                                program.string()};
  if (!args.empty()) argv.insert(argv.end(), args.begin() + 1, args.end());
  base::ChildProgram shell{.path = "/bin/sh", .arguments = std::move(argv), .own_process_group = true};
  return base::spawn_child(shell).has_value();
}

}  // namespace tolvek::os
