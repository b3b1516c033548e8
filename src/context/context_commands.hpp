#pragma once
// The front end's context commands: the catalogue of context presets, a preset's fields and
// documents, attaching a preset to a project and saving a project back into it, and a project's own
// context (status, fields, documents, detaching, cloning, discarding).

#include <vector>

#include "desktop/dispatch.hpp"

namespace tolvek::context {

std::vector<desktop::CommandEntry> context_commands();

}  // namespace tolvek::context
