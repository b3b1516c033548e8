#pragma once
// The command dispatcher: exact name match against a table, then the body runs at once (synchronous
// and direct entries) or as a task of its own on the worker pool (asynchronous entries).

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "desktop/command.hpp"
#include "desktop/executors.hpp"

namespace tolvek::desktop {

enum class RunKind { sync, async, direct };

// A body decodes its arguments in order, runs, and answers the call's reply.
using CommandBody = std::function<void(CommandCall& call)>;

struct CommandEntry {
  std::string_view name;
  RunKind run = RunKind::sync;
  CommandBody body;
};

// The table, indexed by name length; a lookup compares bytes only with names of the same length.
// Names are at most max_name bytes: a longer entry is left out, and a longer name is never found.
class CommandTable {
 public:
  static constexpr std::size_t max_name = 64;
  explicit CommandTable(std::vector<CommandEntry> entries);
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<CommandEntry> entries_;  // sorted by length
  std::array<std::pair<std::size_t, std::size_t>, max_name + 1> by_length_{};
};

// True when the name is a command of the table: the call is then answered by the body (now or from
// its task). False for an unknown name: the reply is untouched and the caller answers it.
bool dispatch_ipc_command(const CommandTable& table, WorkerPool& workers, CommandCall&& call);

}  // namespace tolvek::desktop
