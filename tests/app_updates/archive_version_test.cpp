/*
 * Checks how an update's version is ordered, matched and read from the signed archive's trusted
 * comment. The first two tests hand plain strings to the parsing and comparing functions and look
 * at the results. The fixture tests go through check_signed_archive_version, which takes the
 * version out of the comment before the same rules apply, and they look at the report queue as
 * well as the status. That queue is shared state: the client is bound before each fixture test and
 * unbound after it, and a test takes the reports of one case before starting the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_updates/app_updates.hpp"
#include "app_updates/version_order.hpp"
#include "diagnostics/report_client.hpp"

namespace tolvek::app_updates {
namespace {

TEST(VersionOrder, PrecedenceFollowsSemanticVersioning) {
  // Each is lower than the next.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1", "1.0.0", "1.0.1", "1.9.0", "1.10.0", "2.0.0-2", "2.0.0-10", "2.0.0-a", "2.0.0"};
  // Neighbours are compared in both directions, so the 15 versions give 14 pairs. Several pairs
  // fail under plain text order: beta.2 before beta.11, 1.9.0 before 1.10.0, 2.0.0-2 before
  // 2.0.0-10.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    const auto lower = parse_trimmed_version(ascending[i]).value();
    const auto higher = parse_trimmed_version(ascending[i + 1]).value();
    EXPECT_EQ(compare_precedence(lower, higher), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_precedence(higher, lower), std::strong_ordering::greater) << ascending[i + 1];
  }
  // Build metadata has no part in precedence, and the parser drops the blanks around the text.
  EXPECT_EQ(compare_precedence(parse_trimmed_version("0.4.0+build.7").value(), parse_trimmed_version(" 0.4.0 ").value()),
            std::strong_ordering::equal);
}

TEST(ArchiveVersionRules, TheArchiveMustBeTheReleaseAndNewerThanThisApp) {
  struct Case {
    const char* archive;
    const char* release;
    const char* running;
    const char* error;  // nothing: accepted
  };
  // Each refused row breaks one rule: 0.4.0-beta.1 is newer than 0.3.17, so the mismatch alone
  // refuses it. The +build.7 and +local rows show that metadata neither prevents a match nor makes
  // a version older or newer.
  const Case cases[] = {
      {"0.4.0", "0.4.0", "0.3.17", nullptr},
      {"0.4.0", "0.4.0+build.7", "0.3.17", nullptr},
      {"0.4.0", "0.4.0", "0.4.0-rc.2", nullptr},
      {"0.4.0-beta.1", "0.4.0", "0.3.17", "UPDATE_VERSION_MISMATCH: the archive is 0.4.0-beta.1, the release is 0.4.0"},
      {"0.3.17", "0.3.17", "0.3.17", "UPDATE_VERSION_NOT_NEWER: the archive is 0.3.17, this app is 0.3.17"},
      {"0.3.2", "0.3.2", "0.3.17", "UPDATE_VERSION_NOT_NEWER: the archive is 0.3.2, this app is 0.3.17"},
      {"0.3.17", "0.3.17", "0.3.17+local", "UPDATE_VERSION_NOT_NEWER: the archive is 0.3.17, this app is 0.3.17+local"},
      // A release that is no semantic version cannot be matched: refused, not waved through.
      {"0.4.0", "v0.4.0", "0.3.17", "UPDATE_VERSION_MISMATCH: the archive is 0.4.0, the release is v0.4.0"},
      {"0.4.0", "0.4.0", "dev", "UPDATE_VERSION_UNREADABLE: the running version dev is not a semantic version"},
      {" 0.4.0 ", "0.4.0", "0.3.17", nullptr},
  };
  for (const auto& c : cases) {
    const Status status = compare_archive_version(std::string(c.archive), c.release, c.running);
    if (c.error == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on an accepted status.
      EXPECT_TRUE(status) << c.archive << ": " << status.error();
    } else {
      ASSERT_FALSE(status) << c.archive;
      EXPECT_EQ(status.error(), c.error);
    }
  }
}

class UnreadableVersion : public testing::Test {
 protected:
  void SetUp() override { diagnostics::bind_report_client({.release = "tolvek@0.3.17", .environment = "production"}); }
  void TearDown() override { diagnostics::unbind_report_client(); }

  // The one report queued: its message and the property "reason".
  std::pair<std::string, std::string> only_report() {
    const auto reports = diagnostics::take_queued_reports();
    // Without exactly one report the empty pair is returned, which avoids front() on an empty list
    // and also fails the caller's comparison.
    if (reports.size() != 1) {
      ADD_FAILURE() << reports.size() << " reports";
      return {};
    }
    const auto& fields = reports.front().contexts.at("operation").as_object();
    EXPECT_EQ(fields.size(), 1u);
    return {reports.front().message, std::string(fields.at("reason").as_string())};
  }
};

TEST_F(UnreadableVersion, ATrustedCommentWithoutAUsableVersionIsReportedAndRefused) {
  struct Case {
    const char* comment;
    const char* reason;
  };
  // The key must start its field, so myversion: does not count. An empty value does count as a
  // named version, and then fails to parse.
  const Case cases[] = {
      {"timestamp:1765900000\tfile:tolvek.tar.gz\thashed", "the trusted comment names no version"},
      {"", "the trusted comment names no version"},
      {"version:0.4.0 version:0.5.0", "the trusted comment names more than one version"},
      {"version:1.2.3.4", "unparsable version: 1.2.3.4"},
      {"version:", "unparsable version: "},
      {"myversion:0.4.0", "the trusted comment names no version"},
  };
  for (const auto& c : cases) {
    // Release and running version would pass with a 0.4.0 archive, so the refusal comes from the
    // comment.
    const Status status = check_signed_archive_version({.size = 1, .trusted_comment = c.comment}, "0.4.0", "0.3.17");
    ASSERT_FALSE(status) << c.comment;
    EXPECT_EQ(status.error(), std::string("UPDATE_VERSION_UNREADABLE: ") + c.reason);
    EXPECT_EQ(only_report(), (std::pair<std::string, std::string>{"UPDATE_VERSION_UNREADABLE", c.reason})) << c.comment;
  }
}

TEST_F(UnreadableVersion, AReadableVersionSendsNoReport) {
  const VerifiedArchive archive{.size = 1, .trusted_comment = "timestamp:1765900000\tversion:0.4.0\tfile:t.tar.gz"};
  EXPECT_TRUE(check_signed_archive_version(archive, "0.4.0", "0.3.17"));
  EXPECT_FALSE(check_signed_archive_version(archive, "0.4.0", "0.4.0"));
  // The second call was refused as not newer, yet nothing is queued: a version that was read and
  // then refused is no report.
  EXPECT_TRUE(diagnostics::take_queued_reports().empty());
}

}  // namespace
}  // namespace tolvek::app_updates
