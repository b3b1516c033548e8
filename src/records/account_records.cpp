/*
 * Converts the account's stored records and the prepared demo to and from JSON text by way of the
 * codec, with the json_record tables beside each type deciding keys and required members; a parse
 * failure comes back as the Result's error.
 */
#include "records/account_records.hpp"

namespace tolvek::records {

std::string receipt_to_json(const Receipt& receipt) { return json::to_text(receipt); }
Result<Receipt> receipt_parse(std::string_view text) { return json::from_text<Receipt>(text); }
Result<DeletionStatus> deletion_status_parse(std::string_view text) { return json::from_text<DeletionStatus>(text); }
std::string deletion_status_to_json(const DeletionStatus& status) { return json::to_text(status); }
// An absent status becomes the four-character JSON text null, so the answer is valid JSON either
// way.
std::string deletion_status_response(const std::optional<DeletionStatus>& status) {
  return status ? deletion_status_to_json(*status) : std::string("null");
}

std::string login_attempt_to_json(const LoginAttempt& attempt) { return json::to_text(attempt); }
Result<LoginAttempt> login_attempt_parse(std::string_view text) { return json::from_text<LoginAttempt>(text); }

Result<PreparedDemo> read_prepared_demo(std::string_view body) { return json::from_text<PreparedDemo>(body); }
std::string prepared_demo_to_json(const PreparedDemo& demo) { return json::to_text(demo); }

}  // namespace tolvek::records
