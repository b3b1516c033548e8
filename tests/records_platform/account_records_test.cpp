// The deletion receipt and status, the sign-in attempt and the prepared Listen demo.
#include <gtest/gtest.h>

#include <string>

#include "record_ids.hpp"
#include "records/account_records.hpp"

namespace tolvek::records {
namespace {

using test::kId;
// Pins the JSON text of deletion receipts and statuses, login attempts and prepared demos by
// writing values, reading texts back and comparing. Written text is matched character for
// character, so a change in key order, a dropped null or an added space fails a test. Each test
// ends with texts that must be refused.
constexpr const char* kOwner = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(DeletionRecords, ReceiptNeedsEveryKeyAndStatusKeepsUnknownPhases) {
  const Receipt receipt{base::parse_uuid(kId).value(), base::parse_uuid(kOwner).value(), std::string(64, 'a'), false,
                        false, 1700000000};
  const std::string text = receipt_to_json(receipt);
  EXPECT_EQ(text, std::string(R"({"id":")") + kId + R"(","owner":")" + kOwner + R"(","secret":")" +
                      std::string(64, 'a') + R"(","accepted":false,"local_cleaned":false,"created_at":1700000000})");
  EXPECT_EQ(receipt_parse(text).value(), receipt);
  const std::string head = std::string(R"({"id":")") + kId + R"(","owner":")" + kOwner + R"(","secret":"s",)";
  // Each text breaks one thing: `local_cleaned` missing, a null flag, a fractional time, a
  // negative time, and an id that is not a UUID. The last one spells out its own start because
  // `head` carries a valid id.
  for (std::string bad : {head + R"("accepted":false,"created_at":1})", head + R"("accepted":null,"local_cleaned":false,"created_at":1})",
                          head + R"("accepted":false,"local_cleaned":false,"created_at":1.5})",
                          head + R"("accepted":false,"local_cleaned":false,"created_at":-1})",
                          std::string(R"({"id":"x","owner":")") + kOwner +
                              R"(","secret":"s","accepted":false,"local_cleaned":false,"created_at":1})"}) {
    EXPECT_FALSE(receipt_parse(bad)) << bad;
  }

  // The phase is kept as plain text and written back as read. The extra `eta` is dropped, and the
  // absent `error_code` comes out as null.
  auto status = deletion_status_parse(std::string(R"({"id":")") + kId + R"(","phase":"purging_backups","eta":3})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(deletion_status_response(*status),
            std::string(R"({"id":")") + kId + R"(","phase":"purging_backups","error_code":null})");
  EXPECT_EQ(deletion_status_response(std::nullopt), "null");
  // Unlike `error_code`, the phase may be neither absent nor null.
  EXPECT_FALSE(deletion_status_parse(std::string(R"({"id":")") + kId + R"("})"));
  EXPECT_FALSE(deletion_status_parse(std::string(R"({"id":")") + kId + R"(","phase":null})"));
}

TEST(LoginAttemptRecord, TwoFlowsFiveKeys) {
  LoginAttempt sign_in{"google", std::nullopt, std::string(43, 'v'), "tolvek://auth/callback", 1700000300};
  EXPECT_EQ(login_attempt_to_json(sign_in),
            std::string(R"({"provider":"google","owner":null,"verifier":")") + std::string(43, 'v') +
                R"(","redirect":"tolvek://auth/callback","expires_at":1700000300})");
  // A missing provider is written as null and must read back as none for this comparison to hold.
  LoginAttempt link{std::nullopt, base::parse_uuid(kOwner).value(), "v", "r", 5};
  EXPECT_EQ(login_attempt_parse(login_attempt_to_json(link)).value(), link);
  // Provider and owner may both be absent, and an unknown key is skipped whatever its value.
  EXPECT_TRUE(login_attempt_parse(R"({"verifier":"v","redirect":"r","expires_at":1,"x":{}})"));
  // The owner is optional, but once given it must be a UUID, so "me" fails.
  for (std::string_view bad : {R"({"redirect":"r","expires_at":1})", R"({"verifier":"v","expires_at":1})",
                               R"({"verifier":"v","redirect":"r"})", R"({"verifier":"v","redirect":"r","expires_at":-5})",
                               R"({"owner":"me","verifier":"v","redirect":"r","expires_at":1})",
                               R"({"verifier":null,"redirect":"r","expires_at":1})"}) {
    EXPECT_FALSE(login_attempt_parse(bad)) << bad;
  }
}

TEST(PreparedDemoRecord, KeepsOnlyTheThreeKeys) {
  // Blanks around the document are accepted. `title` is read past and does not appear when the
  // demo is written.
  auto demo = read_prepared_demo(R"( {"scenarios":[{"id":"d1","title":"T","question":"Why?","audio_base64":"UklG"}]} )");
  ASSERT_TRUE(demo) << demo.error();
  EXPECT_EQ(prepared_demo_to_json(*demo), R"({"scenarios":[{"id":"d1","question":"Why?","audio_base64":"UklG"}]})");
  EXPECT_EQ(prepared_demo_to_json(read_prepared_demo(R"({"scenarios":[]})").value()), R"({"scenarios":[]})");
  // An empty scenario list is valid, but a missing or null one is not.
  for (std::string_view bad : {R"({"scenarios":[{"id":"d1","question":"q"}]})",
                               R"({"scenarios":[{"id":"d1","question":"q","audio_base64":null}]})", "{}",
                               R"({"scenarios":null})"}) {
    EXPECT_FALSE(read_prepared_demo(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolvek::records
