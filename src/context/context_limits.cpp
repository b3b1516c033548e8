/*
 * Checks one context field by field and returns at the first limit exceeded; descriptions and
 * instructions are counted in scalars, the link in bytes.
 */
#include "context/context_limits.hpp"

#include "base/text.hpp"
#include "context/errors.hpp"
#include "context/local_documents.hpp"

namespace tolvek::context {

Status validate_context_limits(const records::ProjectContext& context) {
  if (context.job.link.size() > kMaxJobLinkBytes ||
      base::count_scalars(context.job.description) > records::kMaxJobDescriptionChars) {
    return fail(std::string(errors::kJobTooLarge));
  }
  if (base::count_scalars(context.custom_instructions) > records::kMaxInstructionsChars) {
    return fail(std::string(errors::kInstructionsTooLong));
  }
  if (context.materials.size() > kMaxProjectDocuments) return fail(std::string(errors::kTooManyContextDocuments));
  std::uint64_t total = 0;
  for (const auto& m : context.materials) {
    // Comparing with the room left keeps the total within the limit, so neither step can wrap:
    // with limit 10 and total 7, a 4 fails against 3.
    if (m.size_bytes > kMaxContextDocumentBytes - total) return fail(std::string(errors::kContextDocumentsTooLarge));
    total += m.size_bytes;
  }
  return {};
}

}  // namespace tolvek::context
