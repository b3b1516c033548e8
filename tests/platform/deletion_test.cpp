// Account deletion through the real dispatcher against the fake platform: the code, the
// confirmation with its receipt, the status asked with the receipt alone (and the local clean-up
// when the platform has finished), and the dismissal.
#include <atomic>
#include <future>
#include <regex>

#include "account_fixture.hpp"
#include "diagnostics/report_client.hpp"
#include "known_secrets_watch.hpp"
#include "platform/local_account_data.hpp"
#include "platform/sign_out.hpp"
#include "records/account_records.hpp"

namespace tolvek::platform::test {
namespace {

using Fault = tolvek::test::FakePlatform::Fault;

// Fixture whose sign-out hooks do nothing but count themselves in stops_. A test can thus tell
// whether a command got as far as stopping the background work: 3 after a complete confirmation, 0
// when the code was refused beforehand.
class DeletionTest : public AccountTest {
 protected:
  DeletionTest() {
    SignOutHooks hooks;
    hooks.stop_listen_on_account_change = [this](desktop::App&) -> boost::asio::awaitable<Status> {
      ++stops_;
      co_return Status{};
    };
    hooks.cancel_capture_analysis = [this](desktop::App&) -> boost::asio::awaitable<Status> {
      ++stops_;
      co_return Status{};
    };
    hooks.cancel_all_cloud_actions = [this](desktop::App&) -> boost::asio::awaitable<Status> {
      ++stops_;
      co_return Status{};
    };
    set_sign_out_hooks(std::move(hooks));
  }
  // The hooks capture this and are stored outside the fixture, so they have to be replaced before
  // it is destroyed.
  ~DeletionTest() override { set_sign_out_hooks({}); }

  bj::object owner(const char* account = kAccountA) { return bj::object{{"owner", account}}; }
  bj::object confirmation(const char* code, const char* account = kAccountA) {
    return bj::object{{"owner", account}, {"code", code}};
  }
  // Gives nullopt for a missing entry and for an unreadable one, but the unreadable one also fails
  // the test.
  std::optional<records::Receipt> receipt() {
    auto text = credential(std::string(kAccountDeletionEntry));
    if (!text) return std::nullopt;
    auto parsed = records::receipt_parse(*text);
    EXPECT_TRUE(parsed) << *text;
    return parsed ? std::optional(*parsed) : std::nullopt;
  }
  void set_receipt(const records::Receipt& receipt) {
    set_credential(std::string(kAccountDeletionEntry), records::receipt_to_json(receipt));
  }
  // A confirmed deletion of account A (the platform took it).
  records::Receipt confirmed() {
    sign_in();
    EXPECT_EQ(error("account_deletion_code", owner()), "<success>");
    EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "<success>");
    auto stored = receipt();
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The empty receipt
    // below lets the helper return after such a failure.
    EXPECT_TRUE(stored);
    return stored.value_or(records::Receipt{});
  }
  // The path carries the receipt's id; the secret travels in the request body.
  std::string status_route(const records::Receipt& r) {
    return std::string(tolvek::test::FakePlatform::kApiPrefix) + "me/deletions/" + base::to_string(r.id);
  }
  static std::uint64_t now() { return unix_time_now().value(); }

  std::atomic<int> stops_{0};
};

TEST_F(DeletionTest, TheCodeIsMailedToTheAccountsAddress) {
  sign_in();
  EXPECT_EQ(error("account_deletion_code", owner()), "<success>");
  EXPECT_EQ(last_body("/auth/v1/otp"), (bj::value{{"email", "someone@example.test"}, {"create_user", false}}));
  for (const auto& r : fake_.requests())
    if (r.target == "/auth/v1/otp") {
      // The mail request goes out without the session's token, although the user is signed in.
      EXPECT_FALSE(r.has_header("Authorization"));
    }

  // Baseline for the refusals that follow: a wrong owner or a missing address must be noticed
  // before another mail is sent.
  const std::size_t mailed = fake_.count("POST", "/auth/v1/otp");
  EXPECT_EQ(error("account_deletion_code", owner(kAccountB)), "ACCOUNT_CHANGED");
  // A user record without an email address, served twice so that both the code request and the
  // confirmation meet it.
  fake_.set_fault("GET", "/auth/v1/user", {.status = 200, .body = bj::serialize(bj::object{{"id", kAccountA}}), .times = 2});
  EXPECT_EQ(error("account_deletion_code", owner()), "EMAIL_REQUIRED");
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "EMAIL_REQUIRED");
  EXPECT_EQ(fake_.count("POST", "/auth/v1/otp"), mailed);
  EXPECT_EQ(fake_.count("POST", "/auth/v1/verify"), 0u);
  fake_.set_fault("POST", "/auth/v1/otp", {.status = 429, .body = "{}", .times = 1});
  EXPECT_EQ(error("account_deletion_code", owner()), "RATE_LIMITED");
  // Any entry, even an unreadable one, is a pending deletion.
  set_credential(std::string(kAccountDeletionEntry), "not a receipt");
  EXPECT_EQ(error("account_deletion_code", owner()), "DELETION_PENDING");
}

// Follows a complete confirmation: the code is verified, the receipt is stored and sent to the
// platform, and then the device is signed out. The checks cover what was sent, what was stored and
// what has to be gone.
TEST_F(DeletionTest, AConfirmationRecordsTheReceiptAndSignsThisDeviceOut) {
  KnownSecretsWatch secrets;
  sign_in();
  ASSERT_TRUE(get("me"));
  EXPECT_EQ(secrets.count(), 3u);  // the session's two tokens and the access token's signature
  // Put in place, like the login attempt below, so that there is something to remove; without them
  // the later checks for absence would prove nothing.
  write_file(data_ / "account-cache.json", "{}");
  set_credential(std::string(kLoginAttemptEntry), "{}");
  ASSERT_EQ(error("account_deletion_code", owner()), "<success>");
  // Taken before the command, so the receipt's time must lie between this value and the time after
  // it.
  const std::uint64_t before = now();
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "<success>");
  EXPECT_EQ(stops_.load(), 3);

  auto stored = receipt();
  ASSERT_TRUE(stored);
  EXPECT_EQ(base::to_string(stored->owner), kAccountA);
  EXPECT_TRUE(stored->accepted);
  EXPECT_FALSE(stored->local_cleaned);
  EXPECT_GE(stored->created_at, before);
  EXPECT_LE(stored->created_at, now());
  // Ten digits pin the unit to seconds, as in 1700000000; the same moment in milliseconds has
  // thirteen.
  EXPECT_EQ(std::to_string(stored->created_at).size(), 10u);
  // 64 lowercase hex digits, which is 32 bytes.
  EXPECT_TRUE(std::regex_match(stored->secret, std::regex("[0-9a-f]{64}"))) << stored->secret;
  // The platform must get the very id and secret that were stored, since later status requests
  // identify themselves with these two values.
  EXPECT_EQ(last_body(std::string(tolvek::test::FakePlatform::kApiPrefix) + "me/deletions"),
            (bj::value{{"id", base::to_string(stored->id)}, {"receipt", stored->secret}}));
  EXPECT_EQ(last_body("/auth/v1/verify"), (bj::value{{"email", "someone@example.test"}, {"token", "123456"}, {"type", "email"}}));

  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_FALSE(credential(std::string(kLoginAttemptEntry)));
  EXPECT_FALSE(credential(std::string(kLocalHistoryOwnerEntry)));
  EXPECT_FALSE(stdfs::exists(data_ / "account-cache.json"));
  EXPECT_FALSE(cached());
  EXPECT_EQ(secrets.count(), 0u);  // neither those nor the ones the confirmation's code brought
  // One event for the whole sign-out, however many entries and files it removed.
  EXPECT_EQ(event_count("account-changed"), 1u);

  // The receipt outlives the sign-out and a new sign-in, and while it exists both commands refuse
  // to start a second deletion.
  EXPECT_EQ(error("account_deletion_code", owner()), "DELETION_PENDING");
  sign_in();
  EXPECT_EQ(error("account_deletion_code", owner()), "DELETION_PENDING");
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "DELETION_PENDING");
}

TEST_F(DeletionTest, AConfirmationThatFailsKeepsTheOldSessionAndNoReceipt) {
  // Too short, too long, a letter inside, six digits after a space (the input is not trimmed), and
  // full-width digits, which are Unicode digits but not ASCII. Nobody is signed in yet, so the
  // format is checked before the session is.
  for (const char* code : {"12345", "1234567", "12a456", " 123456", "\uff11\uff12\uff13\uff14\uff15\uff16"})
    EXPECT_EQ(error("account_confirm_deletion", confirmation(code)), "INVALID_CODE") << code;
  EXPECT_EQ(stops_.load(), 0);
  sign_in();
  ASSERT_EQ(error("account_deletion_code", owner()), "<success>");
  // Kept for the comparison at the end: none of the failures may replace the stored token.
  const auto refresh = credential(std::string(kRefreshTokenEntry));
  EXPECT_EQ(error("account_confirm_deletion", confirmation("000000")), "AUTH_FAILED");
  fake_.set_fault("POST", "/auth/v1/verify", {.status = 429, .body = "{}", .times = 1});
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "RATE_LIMITED");
  // A well-formed session, but for account B. Accepting it would switch this device to another
  // account in the middle of a deletion.
  const std::string foreign = bj::serialize(bj::object{{"access_token", "a.b.c"},
                                                       {"refresh_token", "r"},
                                                       {"expires_in", 3600},
                                                       {"user", bj::object{{"id", kAccountB}}}});
  fake_.set_fault("POST", "/auth/v1/verify", {.status = 200, .body = foreign, .times = 1});
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "ACCOUNT_CHANGED");
  // A successful status with no session in the body counts as a malformed answer, not as a wrong
  // code.
  fake_.set_fault("POST", "/auth/v1/verify", {.status = 200, .body = "{}", .times = 1});
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "INVALID_PLATFORM_RESPONSE");
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456", kAccountB)), "ACCOUNT_CHANGED");
  // The receipt is written after the code has been verified, so a failure up to that point leaves
  // no pending deletion behind.
  EXPECT_FALSE(receipt());
  EXPECT_EQ(credential(std::string(kRefreshTokenEntry)), refresh);
  EXPECT_EQ(event_count("account-changed"), 0u);
}

TEST_F(DeletionTest, ARefusedDeletionKeepsAnUnacceptedReceiptAndTellsTheWindows) {
  sign_in();
  ASSERT_EQ(error("account_deletion_code", owner()), "<success>");
  // The fault hits the deletion request and not the code check, so the command fails after the
  // receipt was stored. The platform's own error code is passed on to the caller.
  fake_.set_fault("POST", std::string(tolvek::test::FakePlatform::kApiPrefix) + "me/deletions",
                  {.status = 409, .body = R"({"error":{"code":"DELETION_REFUSED"}})", .times = 1});
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "DELETION_REFUSED");
  auto stored = receipt();
  ASSERT_TRUE(stored);
  // The receipt is stored before the request is sent and marked accepted after a good answer; a
  // refusal therefore leaves it with accepted false.
  EXPECT_FALSE(stored->accepted);
  EXPECT_EQ(event_count("account-changed"), 1u);
  // The session that the code check made stays.
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
  // An unaccepted receipt blocks a new confirmation just as an accepted one does.
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "DELETION_PENDING");
  // The platform never heard of it: the status says so and asks for a new sign-in.
  EXPECT_EQ(result("account_deletion_status"),
            (bj::value{{"id", base::to_string(stored->id)}, {"phase", "unconfirmed"}, {"error_code", "REAUTH_REQUIRED"}}));
  // Asking for the status must not alter the receipt, neither its accepted flag nor its time.
  EXPECT_EQ(receipt(), stored);
}

// Makes the credential store throw partway through the sign-out, when the platform has already
// accepted the deletion. The receipt must show the acceptance even though the command reports an
// error.
TEST_F(DeletionTest, ASignOutThatStopsHalfWayKeepsTheSessionAndTellsNobody) {
  sign_in();
  write_file(data_ / "account-cache.json", "{}");
  ASSERT_EQ(error("account_deletion_code", owner()), "<success>");
  {
    // The lock guards the fake store's settings and ends with this block, before the command goes
    // to that store.
    std::lock_guard lock(credentials_.mutex);
    credentials_.throw_on.insert(std::string(kLoginAttemptEntry));
  }
  EXPECT_EQ(error("account_confirm_deletion", confirmation("123456")), "Credential storage task failed");
  auto stored = receipt();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->accepted);
  // The refresh token is removed before the entry that throws. The history owner, the cache file,
  // the cached session and the event come later, so they are as they were.
  EXPECT_FALSE(credential(std::string(kRefreshTokenEntry)));
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountA);
  EXPECT_TRUE(stdfs::exists(data_ / "account-cache.json"));
  EXPECT_TRUE(cached());
  EXPECT_EQ(event_count("account-changed"), 0u);
}

TEST_F(DeletionTest, TheStatusIsAskedWithTheReceiptAloneAndCleansUpOnceCompleted) {
  // Without a receipt both commands answer null instead of an error, so dismissing twice does no
  // harm.
  EXPECT_EQ(result("account_deletion_status"), bj::value(nullptr));
  EXPECT_EQ(result("account_dismiss_deletion"), bj::value(nullptr));
  // Sessions of both accounts, one without an owner and one owned by "local". The owner of s4 is
  // written in capitals; it must go together with s2, so owners are not compared as plain text.
  // The active session is s2, one of those to be deleted.
  seed_sessions({stored_session("s1", kAccountB), stored_session("s2", kAccountA), stored_session("s3", std::nullopt),
                 stored_session("s4", "0F8FAD5B-D9CB-469F-A165-70867728950E"), stored_session("s5", "local"),
                 stored_session("s6", kAccountB)},
                "s2");
  seed_owner_files(kAccountA);
  seed_owner_files(kAccountB);
  const records::Receipt deleted = confirmed();
  // Baseline: the status check may add exactly one request, so it neither refreshes a token nor
  // looks up the user.
  const auto requests = fake_.requests().size();

  EXPECT_EQ(result("account_deletion_status"),
            (bj::value{{"id", base::to_string(deleted.id)}, {"phase", "queued"}, {"error_code", nullptr}}));
  const auto asked = fake_.requests().back();
  EXPECT_EQ(asked.target, status_route(deleted));
  EXPECT_EQ(fake_.requests().size(), requests + 1);
  // The confirmation signed the device out, so the receipt's secret in the body is the proof the
  // platform gets.
  EXPECT_FALSE(asked.has_header("Authorization"));
  EXPECT_EQ(asked.header("X-Tolvek-API-Version"), "1");
  EXPECT_EQ(asked.header("X-Tolvek-Platform"), "linux");
  EXPECT_EQ(asked.header("x-region"), "eu-test-1");
  EXPECT_EQ(bj::parse(asked.body), (bj::value{{"receipt", deleted.secret}}));
  // While the platform still has the deletion queued, the local files stay and the receipt cannot
  // be dismissed.
  EXPECT_TRUE(owner_files_present(kAccountA));
  EXPECT_EQ(error("account_dismiss_deletion"), "DELETION_PENDING");

  // Account B signs in on this device meanwhile: the checks leave its sign-in alone.
  sign_in(kAccountB);
  fake_.set_deletion_phase("completed");
  EXPECT_EQ(result("account_deletion_status").at("phase"), "completed");
  auto after = receipt();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->local_cleaned);
  // The clean-up compares owners before it removes anything: this entry names account B now, so it
  // stays, as does B's token.
  EXPECT_EQ(credential(std::string(kLocalHistoryOwnerEntry)), kAccountB);
  EXPECT_TRUE(credential(std::string(kRefreshTokenEntry)));
  auto sessions = stored_sessions();
  ASSERT_TRUE(sessions);
  // Of the six sessions, s2 and s4 are gone; B's two, the ownerless one and the "local" one
  // remain.
  EXPECT_EQ(ids_of(*sessions), (std::vector<std::string>{"s1", "s3", "s5", "s6"}));
  // The active session was deleted, and no other one is chosen in its place.
  EXPECT_EQ(sessions->active_session_id, std::nullopt);
  EXPECT_FALSE(owner_files_present(kAccountA));
  EXPECT_TRUE(stdfs::exists(data_ / "transcripts" / kAccountB));
  EXPECT_TRUE(stdfs::exists(data_ / "cloud-actions" / kAccountB / "results"));
  EXPECT_TRUE(stdfs::exists(data_ / (std::string("deleted-account-") + kAccountA)));
  // The store's own list of known sessions must agree with the file: four ids in both.
  auto known = app_.managed<store::SessionsStore>()->known_session_ids_snapshot();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->size(), 4u);

  // A second check deletes nothing more; the dismissal ends the deletion.
  const auto stamp = stdfs::last_write_time(data_ / "sessions.json");
  EXPECT_EQ(result("account_deletion_status").at("phase"), "completed");
  // An unchanged write time shows that the file was not even rewritten, as local_cleaned was
  // already set.
  EXPECT_EQ(stdfs::last_write_time(data_ / "sessions.json"), stamp);
  const std::size_t changed = event_count("account-changed");
  EXPECT_EQ(result("account_dismiss_deletion"), bj::value(nullptr));
  EXPECT_FALSE(receipt());
  EXPECT_EQ(event_count("account-changed"), changed + 1);
  EXPECT_EQ(result("account_deletion_status"), bj::value(nullptr));
}

TEST_F(DeletionTest, AnUnconfirmedRequestIsDismissedOnlyAfterItsTimeToArrive) {
  // An unaccepted receipt, 170 seconds old, for a request the platform does not know. Together
  // with the 182 seconds used further down it brackets the waiting time, with some room for a slow
  // run.
  records::Receipt unknown{base::new_uuid_v4().value(), base::parse_uuid(kAccountA).value(), std::string(64, 'a'),
                           false, false, now() - 170};
  set_receipt(unknown);
  EXPECT_EQ(result("account_deletion_status"),
            (bj::value{{"id", base::to_string(unknown.id)}, {"phase", "unconfirmed"}, {"error_code", "REAUTH_REQUIRED"}}));
  EXPECT_EQ(error("account_dismiss_deletion"), "DELETION_PENDING");
  // An unsigned difference would wrap round to a huge age here and allow the dismissal at once.
  unknown.created_at = now() + 3600;  // a clock set back: the age counts as none
  set_receipt(unknown);
  EXPECT_EQ(error("account_dismiss_deletion"), "DELETION_PENDING");
  unknown.created_at = now() - 182;
  set_receipt(unknown);
  EXPECT_EQ(error("account_dismiss_deletion"), "<success>");
  EXPECT_FALSE(receipt());
  EXPECT_EQ(event_count("account-changed"), 1u);

  // An accepted request that the platform no longer knows is never dismissed by age.
  unknown.accepted = true;
  set_receipt(unknown);
  // The receipt is still 182 seconds old, enough for the dismissal above. With accepted set, the
  // same missing deletion is an error instead of an unconfirmed phase.
  EXPECT_EQ(error("account_deletion_status"), "DELETION_NOT_FOUND");
  EXPECT_EQ(error("account_dismiss_deletion"), "DELETION_PENDING");
  EXPECT_TRUE(receipt());
}

TEST_F(DeletionTest, StatusFailuresLeaveTheReceiptAsItWas) {
  const records::Receipt deleted = confirmed();
  // Well-formed, but about another deletion: account B's id merely serves as a valid UUID that
  // differs from the receipt's.
  const std::string other = bj::serialize(bj::object{{"id", kAccountB}, {"phase", "queued"}});
  // Failed requests all become DELETION_UNAVAILABLE, even when the platform sends a code of its
  // own. An id that is no UUID or a missing phase makes the answer invalid, while a valid id that
  // does not match gives DELETION_FAILED.
  const std::vector<std::pair<Fault, std::string>> cases = {
      {{.status = 410, .body = "{}"}, "DELETION_UNAVAILABLE"},
      {{.status = 503, .body = "{}"}, "DELETION_UNAVAILABLE"},
      {{.status = 500, .body = R"({"error":{"code":"DELETION_BROKEN"}})"}, "DELETION_UNAVAILABLE"},
      {{.status = 200, .body = R"({"id":"x","phase":"queued"})"}, "INVALID_PLATFORM_RESPONSE"},
      {{.status = 200, .body = bj::serialize(bj::object{{"id", base::to_string(deleted.id)}})}, "INVALID_PLATFORM_RESPONSE"},
      {{.status = 200, .body = other}, "DELETION_FAILED"},
  };
  // Copied by value so that times can be set on the copy; one use per fault keeps it from spilling
  // into the next case.
  for (auto [fault, expected] : cases) {
    fault.times = 1;
    fake_.set_fault("POST", status_route(deleted), fault);
    EXPECT_EQ(error("account_deletion_status"), expected) << fault.status << " " << fault.body;
  }
  EXPECT_EQ(receipt(), deleted);
  // A status without an error code, in a phase of the platform's own, passes through.
  fake_.set_fault("POST", status_route(deleted),
                  {.status = 200,
                   .body = bj::serialize(bj::object{{"id", base::to_string(deleted.id)}, {"phase", "erasing_backups"}}),
                   .times = 1});
  // The missing error code comes back as an explicit null, so the result has the same three fields
  // as usual.
  EXPECT_EQ(result("account_deletion_status"),
            (bj::value{{"id", base::to_string(deleted.id)}, {"phase", "erasing_backups"}, {"error_code", nullptr}}));
}

TEST_F(DeletionTest, ALinkedTranscriptsFolderIsNeverFollowedAndTheNextCheckFinishes) {
  seed_sessions({stored_session("s1", kAccountA), stored_session("s2", kAccountB)}, "s2");
  // Lies beside the data folder, not inside it, so remains of an earlier run have to be cleared
  // here.
  const stdfs::path outside = data_.parent_path() / "outside-transcripts";
  stdfs::remove_all(outside);
  write_file(outside / kAccountA / "kept.jsonl", "{}\n");
  stdfs::create_symlink(outside, data_ / "transcripts");
  write_file(data_ / "cloud-actions" / kAccountA / "a.json", "{}");
  const records::Receipt deleted = confirmed();
  fake_.set_deletion_phase("completed");

  // The platform reports completed, but the command answers with a phase of its own until the
  // local data is gone too.
  EXPECT_EQ(result("account_deletion_status"),
            (bj::value{{"id", base::to_string(deleted.id)}, {"phase", "local_cleanup"}, {"error_code", "LOCAL_DELETE_FAILED"}}));
  EXPECT_TRUE(stdfs::exists(outside / kAccountA / "kept.jsonl"));
  // The clean-up stops at the linked folder, before it reaches the cloud actions, although those
  // could have been deleted.
  EXPECT_TRUE(stdfs::exists(data_ / "cloud-actions" / kAccountA / "a.json"));
  // The sessions step had run already.
  EXPECT_EQ(ids_of(*stored_sessions()), std::vector<std::string>{"s2"});
  // With local_cleaned still false, the dismissal is refused and the next status check tries the
  // clean-up again.
  EXPECT_FALSE(receipt()->local_cleaned);
  EXPECT_EQ(error("account_dismiss_deletion"), "DELETION_PENDING");

  // Removes the link itself, not the folder it points to.
  stdfs::remove(data_ / "transcripts");
  EXPECT_EQ(result("account_deletion_status").at("phase"), "completed");
  EXPECT_TRUE(receipt()->local_cleaned);
  EXPECT_FALSE(stdfs::exists(data_ / "cloud-actions" / kAccountA));
  EXPECT_TRUE(stdfs::exists(outside / kAccountA / "kept.jsonl"));
  EXPECT_EQ(error("account_dismiss_deletion"), "<success>");
}

TEST_F(DeletionTest, TheCleanUpWaitsWhileATranscriptIsWritten) {
  seed_owner_files(kAccountA);
  const records::Receipt deleted = confirmed();
  fake_.set_deletion_phase("completed");
  // Holding this lock puts the test in the place of a transcript writer.
  auto writing = transcript_storage_lock().try_lock();
  ASSERT_TRUE(writing);
  const std::size_t asked = fake_.count("POST", status_route(deleted));
  // Runs on another thread because the command waits for the lock; called from here it would wait
  // for the very thread that holds it.
  auto answer = std::async(std::launch::async, [this] { return call("account_deletion_status"); });
  // Once the request has arrived, the command is past its start, and the clean-up that follows
  // cannot proceed without the lock.
  ASSERT_TRUE(eventually([&] { return fake_.count("POST", status_route(deleted)) == asked + 1; }));
  // Held by the writer, nothing of the account can go.
  EXPECT_TRUE(owner_files_present(kAccountA));
  EXPECT_FALSE(receipt()->local_cleaned);
  // Must come before the get below, which would otherwise wait forever.
  writing.reset();
  auto done = answer.get();
  ASSERT_TRUE(done.ok) << done.json;
  EXPECT_FALSE(owner_files_present(kAccountA));
  EXPECT_TRUE(receipt()->local_cleaned);
}

TEST_F(DeletionTest, AnUnreadableEntryIsDismissedWithADiagnostic) {
  // Valid JSON whose id is no UUID, so the receipt cannot be parsed. The status fails, but the
  // dismissal has to work, since the entry would otherwise block new deletions for good.
  set_credential(std::string(kAccountDeletionEntry), R"({"id":"broken"})");
  EXPECT_EQ(error("account_deletion_status"), "DELETION_FAILED");
  // This fixture binds no report client itself, so it is bound here before the dismissal, and the
  // reports are taken before it is unbound.
  diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"});
  EXPECT_EQ(result("account_dismiss_deletion"), bj::value(nullptr));
  auto reports = diagnostics::take_queued_reports();
  diagnostics::unbind_report_client();
  bool told = false;
  for (const auto& report : reports)
    told = told || report.message == "Dismissed a pending account deletion whose receipt could not be read";
  EXPECT_TRUE(told);
  EXPECT_FALSE(credential(std::string(kAccountDeletionEntry)));
  EXPECT_EQ(event_count("account-changed"), 1u);
  sign_in();
  // With the entry gone, a new deletion can be started.
  EXPECT_EQ(error("account_deletion_code", owner()), "<success>");
}

}  // namespace
}  // namespace tolvek::platform::test
