/*
 * Finds a command by its exact name, checks that the calling window may use it, and runs its body
 * where the entry asks. A call goes from dispatch_ipc_command to run_command; if it names owned
 * identifiers and a guard is set, it is checked on the blocking pool before its body is queued on
 * the workers. Otherwise the body is queued directly or runs on the caller's thread. Queued jobs
 * hold the entry by reference, so it must outlive them.
 */
#include "desktop/dispatch.hpp"
#include "desktop/app.hpp"
#include "desktop/owned_ids.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace tolvek::desktop {
namespace {

// A body that throws still answers its call: nothing crosses the command boundary.
void run_body(const CommandEntry& entry, CommandCall& call) {
  try {
    entry.body(call);
  } catch (const std::exception& error) {
    call.reply.fail(error.what());
  } catch (...) {
    call.reply.fail("the command failed");
  }
}

// The guard's answer; a guard that throws refuses.
Status checked(const OwnedIdGuard& guard, const std::vector<OwnedId>& ids) {
  try {
    return guard.check(ids);
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("the command failed");
  }
}

// The body runs on the workers once the guard has allowed every identifier the call names; a refusal
// answers the call, and the body never runs; an entry that skips refused ids runs without them.
void run_after_owner_check(const CommandEntry& entry, WorkerPool& workers, std::shared_ptr<OwnedIdGuard> guard,
                           std::vector<OwnedId> ids, CommandCall&& call) {
  App& app = *call.app;
  app.blocking().spawn([&entry, &workers, guard = std::move(guard), ids = std::move(ids), call = std::move(call)]() mutable {
    if (entry.skip_refused_ids) {
      // Each identifier on its own: one the guard refuses, for whatever reason, is left out.
      std::vector<OwnedId> refused;
      // The braces copy the identifier for its check, so it can still be moved into refused
      // afterwards. With a, b and c, and a guard that refuses b, only b is left out and the body
      // still runs.
      for (auto& id : ids)
        if (!checked(*guard, {id})) refused.push_back(std::move(id));
      if (!refused.empty()) leave_out_owned_ids(entry, call, refused);
    } else if (Status allowed = checked(*guard, ids); !allowed) {
      return call.reply.fail(allowed.error());
    }
    workers.spawn([&entry, call = std::move(call)]() mutable { run_body(entry, call); });
  });
}

}  // namespace

CommandTable::CommandTable(std::vector<CommandEntry> entries) {
  for (auto& entry : entries)
    if (Status added = add(std::move(entry)); !added) throw std::invalid_argument(added.error());
}

Status CommandTable::add(CommandEntry entry) {
  if (entry.name.empty() || entry.name.size() > max_name)
    return fail(fmt::format("a command name has 1 to {} bytes: \"{}\"", max_name, entry.name));
  if (!entry.body) return fail(fmt::format("the command {} has no body", entry.name));
  if (names_owned_ids(entry) && entry.run != RunKind::async)
    return fail(fmt::format("the command {} names a project or session and must run asynchronously", entry.name));
  std::unique_lock lock(mutex_);
  // Tested before anything is stored, so a refused duplicate leaves the table as it was.
  if (by_name_.contains(entry.name)) return fail(fmt::format("the command {} is registered twice", entry.name));
  // The caller's name may view memory that goes away, so the entry is pointed at the table's own
  // copy. A deque keeps its elements in place as it grows at the end; a vector would move them and
  // leave views of short names dangling.
  entry.name = names_.emplace_back(entry.name);
  const CommandEntry& stored = entries_.emplace_back(std::move(entry));
  by_name_.emplace(stored.name, &stored);
  return {};
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : it->second;
}

std::size_t CommandTable::size() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

std::vector<CommandEntry> CommandTable::entries() const {
  std::shared_lock lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

void run_command(const CommandEntry& entry, WorkerPool& workers, CommandCall&& call) {
  // A call without a window counts as the empty label, so an entry that lists only "main" refuses
  // it just as it refuses "settings".
  if (!entry.windows.empty() &&
      std::ranges::find(entry.windows, call.window.value_or(std::string{})) == entry.windows.end())
    return call.reply.fail(fmt::format("Command {} not allowed by ACL", entry.name));
  if (names_owned_ids(entry) && call.app) {
    if (auto guard = call.app->managed<OwnedIdGuard>(); guard && guard->check) {
      if (auto ids = owned_ids_of(entry, call); !ids.empty())
        return run_after_owner_check(entry, workers, std::move(guard), std::move(ids), std::move(call));
    }
  }
  if (entry.run == RunKind::async) {
    workers.spawn([&entry, call = std::move(call)]() mutable { run_body(entry, call); });
  } else {
    run_body(entry, call);
  }
}

bool dispatch_ipc_command(const CommandTable& table, WorkerPool& workers, CommandCall&& call) {
  const CommandEntry* entry = table.find(call.name);
  // The call has not been moved yet, so the caller still holds it whole.
  if (!entry) return false;
  run_command(*entry, workers, std::move(call));
  return true;
}

}  // namespace tolvek::desktop
