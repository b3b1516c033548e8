#pragma once
// A benchmark that draws runs itself again inside a private desktop of its own (tests/support's
// with-desktop), so that nothing else draws on the display it measures.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace bench_base {

// True when already inside the private desktop; otherwise starts this program again inside one
// (returning only when that could not be done: false then).
inline bool inside_private_desktop(int argc, char** argv, const char* with_desktop) {
  const char* inside = std::getenv("TOLVEK_IN_DESKTOP");
  if (inside && std::string_view(inside) == "1") return true;
  std::vector<char*> args{const_cast<char*>(with_desktop)};
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror("could not start the benchmark's desktop");
  return false;
}

}  // namespace bench_base
