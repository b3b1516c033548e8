#pragma once
// The stack of the calling thread and the modules loaded in this process, for reports that carry no
// stack of their own.

#include <cstddef>
#include <vector>

#include "diagnostics/report_records.hpp"

namespace tolvek::diagnostics {

// The calling thread (its id and name) and its stack, the outermost call first. The innermost
// `skip` frames (below the caller's own) are left out.
ReportThread current_thread_stack(std::size_t skip = 0);

// Every module loaded in this process, with its build id.
std::vector<DebugImage> loaded_debug_images();

}  // namespace tolvek::diagnostics
