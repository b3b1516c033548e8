/*
 * Reads a rewritten payload and compares it with the one sent, task by task and by position.
 */
#include "records/prose_finalisation.hpp"

#include "base/text.hpp"

namespace tolvek::records {

Result<HumanizerCapturePayload> humanizer_capture_payload_parse(std::string_view text) {
  return json::from_text<HumanizerCapturePayload>(text);
}

bool humanizer_payload_matches(const HumanizerCapturePayload& sent, const HumanizerCapturePayload& reply) {
  if (base::is_blank(reply.note_title)) return false;
  // Equal sizes make the shared index below valid for both lists.
  if (reply.tasks.size() != sent.tasks.size()) return false;
  for (std::size_t i = 0; i < sent.tasks.size(); ++i) {
    const auto& before = sent.tasks[i];
    const auto& after = reply.tasks[i];
    if (after.id != before.id || after.kind != before.kind) return false;
    if (base::is_blank(after.title)) return false;
    // An answer sent blank may come back blank or filled; only losing an existing answer is
    // refused.
    if (!base::is_blank(before.answer) && base::is_blank(after.answer)) return false;
  }
  return true;
}

}  // namespace tolvek::records
