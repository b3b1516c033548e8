#pragma once
// The command registry and dispatcher: exact name match against the table, then the body runs at
// once (synchronous and direct entries) or as a task of its own on the worker pool (asynchronous
// entries).

#include <cstddef>
#include <deque>
#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"

#include "desktop/command.hpp"
#include "desktop/executors.hpp"

namespace tolvek::json {
class TypeScriptWriter;
}

namespace tolvek::desktop {

enum class RunKind { sync, async, direct };

// A body decodes its arguments in order, runs, and answers the call's reply.
using CommandBody = std::function<void(CommandCall& call)>;

struct CommandEntry {
  std::string_view name;
  RunKind run = RunKind::sync;
  CommandBody body;
  // The labels of the windows that may call it; empty: any window of the program.
  std::vector<std::string_view> windows;
  // The codes of the errors the page tells apart that it may answer with.
  std::vector<std::string_view> errors;
  // Writes the page's types of its arguments and its answer (see command_contract.hpp); none for a
  // command that is not declared with its types yet.
  void (*typescript)(json::TypeScriptWriter& writer, std::string& args, std::string& answer) = nullptr;
  // The argument keys that name a project or a stored session (owned_ids.hpp), and the header that
  // names the project a raw upload goes into (none: empty): a call naming one runs only once the
  // App's OwnedIdGuard allows it.
  std::vector<std::string_view> owned_keys;
  std::string_view project_header;
  // A call naming another account's identifier is not refused: the identifiers the guard refuses
  // are left out of its arguments (leave_out_owned_ids), for a command that handles each one in turn
  // and passes over those it cannot use.
  bool skip_refused_ids = false;
};

// Whether a call of the entry can name a project or a stored session.
inline bool names_owned_ids(const CommandEntry& entry) {
  return !entry.owned_keys.empty() || !entry.project_header.empty();
}

// The one registry of commands: the program's own and the framework's services ("plugin:…"). A
// name is registered once; a second entry of the same name, an empty or over-long name or an entry
// without a body is refused, since a quiet winner would make the command depend on the order of
// registration. An entry with owned keys that does not run asynchronously is refused too: its
// check reads files, which no caller's thread may wait for. Lookups may run on any thread while
// entries are added.
class CommandTable {
 public:
  static constexpr std::size_t max_name = 64;
  CommandTable() = default;
  // A refused entry throws std::invalid_argument: a table built at start with a fault in it must
  // stop the program's start rather than lose a command.
  explicit CommandTable(std::vector<CommandEntry> entries);
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  Status add(CommandEntry entry);
  // The entry stays valid for the table's life.
  const CommandEntry* find(std::string_view name) const;
  std::size_t size() const;
  // Copies of the entries, in the order they were added.
  std::vector<CommandEntry> entries() const;

 private:
  mutable std::shared_mutex mutex_;
  std::deque<std::string> names_;  // the entries' names point here
  std::deque<CommandEntry> entries_;
  std::unordered_map<std::string_view, const CommandEntry*> by_name_;
};

// Runs the entry for the call: at once (synchronous and direct entries) or as a task on the worker
// pool (asynchronous ones). A window the entry does not admit is refused; a call that names a project
// or stored session is first put to the App's OwnedIdGuard on the blocking pool, and its body runs
// only when allowed (or, for an entry that skips refused ids, without the refused ones); a body that
// throws still answers its call.
void run_command(const CommandEntry& entry, WorkerPool& workers, CommandCall&& call);

// True when the name is a command of the table: the call is then answered by the body (now or from
// its task). False for an unknown name: the reply is untouched and the caller answers it.
bool dispatch_ipc_command(const CommandTable& table, WorkerPool& workers, CommandCall&& call);

}  // namespace tolvek::desktop
