#pragma once
// What the benchmarks read of /proc: a process's (or a thread's) parent and CPU ticks from its stat
// line, its threads' CPU time in nanoseconds, and the tree of processes a program started.

#include <dirent.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolvek::bench {

struct ProcStat {
  pid_t parent = 0;
  std::uint64_t ticks = 0;  // user and system time, in clock ticks
};

// The stat file at `path` (/proc/<pid>/stat or /proc/<pid>/task/<tid>/stat). The command name in
// parentheses may hold spaces and parentheses: the fields are read after its last ')'.
inline std::optional<ProcStat> read_proc_stat(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> values;
  for (std::string field; fields >> field;) values.push_back(field);
  // After the name: state (3), ppid (4), ... utime (14), stime (15).
  if (values.size() < 13) return std::nullopt;
  return ProcStat{static_cast<pid_t>(std::atoi(values[1].c_str())),
                  std::strtoull(values[11].c_str(), nullptr, 10) + std::strtoull(values[12].c_str(), nullptr, 10)};
}

// The CPU time of each of a process's live threads in nanoseconds, by thread id: the scheduler's own
// count (schedstat), since the 10 ms ticks of stat are as large as an idle process's whole share of
// a few seconds. Empty when the process is gone.
inline std::map<pid_t, std::uint64_t> thread_cpu_ns(pid_t pid) {
  std::map<pid_t, std::uint64_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return out;
  while (const dirent* entry = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
    if (tid <= 0) continue;
    std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
    std::uint64_t ns = 0;
    if (schedstat >> ns) out[tid] = ns;
  }
  closedir(dir);
  return out;
}

// The CPU time the threads of `after` used since `before` (two readings of the same threads): a
// thread that came up in between counts from nothing, one that ended is not counted.
inline std::uint64_t cpu_ns_between(const std::map<pid_t, std::uint64_t>& before,
                                    const std::map<pid_t, std::uint64_t>& after) {
  std::uint64_t used = 0;
  for (const auto& [tid, ns] : after) {
    auto it = before.find(tid);
    used += ns - (it == before.end() ? 0 : std::min(it->second, ns));
  }
  return used;
}

// Every process of the machine with its stat, by pid.
inline std::map<pid_t, ProcStat> all_process_stats() {
  std::map<pid_t, ProcStat> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    if (auto stat = read_proc_stat("/proc/" + std::to_string(pid) + "/stat")) out[pid] = *stat;
  }
  closedir(dir);
  return out;
}

// The roots and every process descending from them, the roots first.
inline std::vector<pid_t> process_tree(const std::vector<pid_t>& roots, const std::map<pid_t, ProcStat>& all) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : all) children.emplace(stat.parent, pid);
  std::vector<pid_t> tree = roots;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

}  // namespace tolvek::bench
