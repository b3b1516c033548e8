#pragma once
// What a kill in the middle of a document or preset change leaves in local document storage, found
// and removed at start-up: a document is written before the context that lists it is saved (and a
// removed one is deleted after the save), so a kill in between leaves a stored document that no
// saved context names, and a preset's folder can outlive the preset it was made for.

#include <cstddef>
#include <set>
#include <string>

#include "context/storage_root.hpp"

namespace tolvek::context {

struct StorageSweep {
  std::size_t documents = 0;  // stored documents removed
  std::size_t folders = 0;    // empty folders removed
};

// Removes the stored documents that no saved context lists: in a project's folder those its context
// file does not name (all of them when the project has no context file), in a preset's folder those
// the preset does not name, and the folders of presets that do not exist. A project whose context
// file does not read cleanly, or presets whose file does not, are left alone: their lists are not
// known. Only files of the stored-document form are ever removed, never a listed one, never through a
// link. For the sole running instance at start-up, before the context commands run.
StorageSweep sweep_unlisted_documents(const ContextRoot& root);

// Removes the project contexts (file and documents) whose identifier is not in `in_use`, except the
// most recently changed of them: that one may be the context the workspace has open for its next
// session, which no session names yet. `in_use` must hold every context identifier the stored
// sessions name; start-up calls this only when the sessions could be read.
std::size_t discard_unused_project_contexts(const ContextRoot& root, const std::set<std::string>& in_use);

}  // namespace tolvek::context
