#pragma once
// The secrets the application holds, kept in its own memory in a form that the crash-reporter
// process reads from outside at the moment of a crash. Nothing has to reach the reporter while the
// application runs, so no secret is missed because the reporter was slow, stopped or busy: what the
// application held when it crashed is what the reporter removes from the dump.
//
// The list is a chain of records, each written whole before it is linked in with one pointer store
// and unlinked with one pointer store before it is wiped and freed: a process stopped at any point
// shows a chain of whole records.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::diagnostics {

// Adds the text (a text already there is not added twice) or removes it. Called in order, as the
// known secrets change (see observe_known_secrets).
void registry_hold_secret(std::string_view secret);
void registry_drop_secret(std::string_view secret);
// Wipes and removes every text: the reporter will not read them (no crash handler was installed).
void registry_clear();

// Where the chain starts in this process: what the reporter is told to read.
std::uint64_t secret_registry_address();

// The texts of the chain at `address` in process `pid` (the reporter reads the crashed application
// with this while its threads stand still). A broken or unreadable record ends the reading; what
// was read before it is given.
std::vector<std::string> read_secret_registry(pid_t pid, std::uint64_t address);

// Bounds of the reading: a chain that seems longer, or a record that seems bigger, is broken.
inline constexpr std::size_t kMostRegisteredSecrets = 4096;
inline constexpr std::size_t kLargestRegisteredSecret = 64 * 1024;

}  // namespace tolvek::diagnostics
