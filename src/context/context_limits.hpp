#pragma once
// The limits a whole context must keep when it goes into or comes out of a preset.

#include "base/result.hpp"
#include "records/project_context.hpp"

namespace tolvek::context {

inline constexpr std::size_t kMaxJobLinkBytes = 4096;

// The first broken limit, in the order job, instructions, document count, document total.
Status validate_context_limits(const records::ProjectContext& context);

}  // namespace tolvek::context
