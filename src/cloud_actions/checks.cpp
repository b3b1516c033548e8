/*
 * Judges outgoing requests and incoming snapshots, and answers one fixed code for each of the two,
 * so a caller learns that a check failed but not which rule was broken.
 */
#include "cloud_actions/checks.hpp"

#include "base/text.hpp"
#include "cloud_actions/error_codes.hpp"

namespace tolvek::cloud_actions {
namespace {

bool has_visible_text(const std::string& text) { return !base::trim_white_space(text).empty(); }

// 1 to 64 upper-case letters, digits or underscores: RESULT_EXPIRED passes, result-expired does
// not.
bool is_error_code(const std::string& code) {
  if (code.empty() || code.size() > 64) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Ties the fields to the status: a source or a result needs a completed action, and a result
// excludes an error code.
bool snapshot_is_consistent(const records::ActionSnapshot& s, const base::Uuid& expected) {
  using records::ActionStatus;
  if (s.id != expected) return false;
  if (s.source && (!has_visible_text(s.source->model) || s.status != ActionStatus::completed)) return false;
  if (s.error_code && !is_error_code(*s.error_code)) return false;
  if (s.status == ActionStatus::completed) {
    if (s.result) return has_visible_text(*s.result) && !s.error_code;
    // Completed without a result is accepted only with this code; an absent code compares unequal.
    return s.error_code == "RESULT_EXPIRED";
  }
  return !s.result;
}

}  // namespace

Status validate_action_request(const records::ActionRequest& request) {
  if (!records::check_action_request(request)) return fail(std::string(kInvalidBody));
  return {};
}

Result<records::ActionSnapshot> validate_action_snapshot(records::ActionSnapshot snapshot, const base::Uuid& expected) {
  if (!snapshot_is_consistent(snapshot, expected)) return fail(std::string(kInvalidPlatformResponse));
  return snapshot;
}

}  // namespace tolvek::cloud_actions
