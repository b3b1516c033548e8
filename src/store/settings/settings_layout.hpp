#pragma once
// The start-up migration of the workspace layout: settings written by older versions stored the
// workspace width without the open side panels (layout versions 0 and 1) and offered a few preset
// frames that the current default frame replaces. The start-up load applies it before it judges a
// stored file, so that a legal old layout is brought forward instead of being set aside.

#include <cstdint>

#include "records/settings.hpp"

namespace tolvek::store {

// The layout version whose stored workspace width includes the open side panels.
inline constexpr std::uint8_t kCurrentWorkspaceLayoutVersion = 3;

// Brings the layout to the current version; answers true when the stored version was below it (the
// settings must then be written back).
bool migrate_stored_workspace_layout(records::PrompterSettings& prompter);

}  // namespace tolvek::store
