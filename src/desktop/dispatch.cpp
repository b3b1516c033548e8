#include "desktop/dispatch.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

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

}  // namespace

CommandTable::CommandTable(std::vector<CommandEntry> entries) : entries_(std::move(entries)) {
  std::erase_if(entries_, [](const CommandEntry& e) { return e.name.size() > max_name; });
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const CommandEntry& a, const CommandEntry& b) { return a.name.size() < b.name.size(); });
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto& range = by_length_[entries_[i].name.size()];
    if (range.first == range.second) range.first = i;
    range.second = i + 1;
  }
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  if (name.size() > max_name) return nullptr;
  const auto [first, last] = by_length_[name.size()];
  for (std::size_t i = first; i < last; ++i)
    if (std::memcmp(entries_[i].name.data(), name.data(), name.size()) == 0) return &entries_[i];
  return nullptr;
}

bool dispatch_ipc_command(const CommandTable& table, WorkerPool& workers, CommandCall&& call) {
  const CommandEntry* entry = table.find(call.name);
  if (!entry) return false;
  if (entry->run == RunKind::async) {
    workers.spawn([entry, call = std::move(call)]() mutable { run_body(*entry, call); });
  } else {
    run_body(*entry, call);
  }
  return true;
}

}  // namespace tolvek::desktop
