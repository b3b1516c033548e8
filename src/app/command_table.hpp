#pragma once
// The program's own commands: every subsystem's list joined into the one table the dispatcher reads.
// Each subsystem keeps its entries in its own file; this is the only place that joins them.

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::app {

// The shell's own commands that belong to no other area (quitting, the debug back-end status).
std::vector<desktop::CommandEntry> shell_commands();

// Every registered entry, in no particular order.
std::vector<desktop::CommandEntry> program_command_entries();

// Every command a page may call: the program's entries and the framework's own commands that carry
// names of the program's kind ("open_answer_link"), which the framework registers itself.
std::vector<desktop::CommandEntry> page_command_entries();

}  // namespace tolvek::app
