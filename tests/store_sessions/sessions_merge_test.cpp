// The capture-by-capture merge of one window's copy of a session into the stored session.
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "store/sessions/sessions_merge.hpp"
#include "store_sessions/sessions_fixture.hpp"

namespace tolvek::store::test {
namespace {

using records::CaptureRevision;
using records::StoredSession;

// A fixed clock, so that the times in fresh revision entries can be compared exactly.
constexpr std::int64_t kNow = 1'800'000'000'000;

// A note of captures, each "<text>\n\n" with its own timestamp and revision entry.
struct Capture {
  std::string text;
  std::string stamp;
  CaptureRevision revision;
};

// Builds a session whose text, offsets, timestamps, kinds and revision entries agree with each
// other. For an incoming copy, the revision argument is the base: the stored revision the window
// had last seen.
StoredSession note(std::vector<Capture> captures, std::optional<std::uint64_t> revision,
                   std::string updated_at = "2026-01-01T00:00:00Z") {
  StoredSession s = session("s");
  s.revision = revision;
  s.updated_at = std::move(updated_at);
  s.text = "Head\n\n";
  for (const auto& c : captures) {
    // Taken before the capture's text is added, and in UTF-16 units, the unit the offsets are
    // stored in. The head is 6 units long, so the first capture starts at 6, and after "one" and
    // its blank line the second starts at 11.
    s.capture_session_starts.push_back(base::count_utf16_units(s.text));
    s.text += c.text + "\n\n";
    s.capture_session_timestamps.push_back(c.stamp);
    s.capture_session_kinds.push_back("capture");
    s.capture_session_revisions.push_back(c.revision);
  }
  return s;
}

CaptureRevision by(std::string writer, std::uint64_t added, std::uint64_t modified, std::int64_t ms = 1000) {
  // Revision and time of the addition, then revision and time of the last change, then the writer.
  return {added, ms, modified, ms, std::move(writer)};
}

std::vector<std::string> stamps(const StoredSession& s) { return s.capture_session_timestamps; }

TEST(SessionsMerge, SplitFollowsUtf16Offsets) {
  // The emoji takes two UTF-16 units but four bytes, the x one of each: 3 units, 5 bytes in total.
  StoredSession s = session("s", "2026-01-01T00:00:00Z", "\U0001F600x");
  struct Case {
    std::vector<std::uint64_t> starts;
    std::optional<std::vector<std::size_t>> bytes;
  };
  // Offset 1 falls inside the emoji's surrogate pair and 4 lies past the end, so both are refused.
  // Offset 3 is the end itself and gives an empty segment at byte 5. Equal offsets are allowed,
  // descending ones are not.
  const std::vector<Case> cases = {
      {{0}, std::vector<std::size_t>{0}}, {{1}, std::nullopt},        {{2}, std::vector<std::size_t>{4}},
      {{3}, std::vector<std::size_t>{5}}, {{4}, std::nullopt},        {{2, 2}, std::vector<std::size_t>{4, 4}},
      {{2, 0}, std::nullopt},             {{}, std::vector<std::size_t>{}},
  };
  for (const auto& c : cases) {
    s.capture_session_starts = c.starts;
    auto split = split_note_at_captures(s);
    ASSERT_EQ(split.has_value(), c.bytes.has_value()) << testing::PrintToString(c.starts);
    if (!split) continue;
    std::vector<std::size_t> begins;
    for (auto [b, e] : split->segments) begins.push_back(b);
    EXPECT_EQ(begins, *c.bytes);
    // Without captures the whole text counts as prefix.
    EXPECT_EQ(split->prefix_bytes, c.bytes->empty() ? s.text.size() : c.bytes->front());
  }
}

TEST(SessionsMerge, PreparationMergesActionIdsKeepsOwnerAndAdvancesRevision) {
  StoredSession stored = note({}, std::nullopt);
  stored.cloud_action_ids = {"a", "b"};
  stored.owner_user_id = "u1";
  StoredSession incoming = stored;
  // Only c is new, and it is sent twice. The stored ids keep their place in front and each id
  // appears once.
  incoming.cloud_action_ids = {"b", "c", "c"};
  incoming.owner_user_id = "u2";
  auto merged = merge_session_update(stored, incoming, "main", kNow);
  EXPECT_EQ(merged.cloud_action_ids, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(merged.owner_user_id, "u1");
  // A stored session without a revision counts as 0, so the first merge gives 1.
  EXPECT_EQ(merged.revision, 1u);
  // Without a stored owner the incoming one is taken; above, the stored owner could not be
  // replaced. The revision advances from the stored 7, not from the copy, which has none.
  stored.owner_user_id.reset();
  stored.revision = 7;
  merged = merge_session_update(stored, incoming, "main", kNow);
  EXPECT_EQ(merged.owner_user_id, "u2");
  EXPECT_EQ(merged.revision, 8u);
}

TEST(SessionsMerge, CapturesOfAnotherWriterSurviveAnOlderCopy) {
  // Stored: A's capture 1 at revision 3, B's capture 2 added at revision 5.
  StoredSession stored = note({{"one", "t1", by("A", 3, 3)}, {"two", "t2", by("B", 5, 5)}}, 5);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> base;
    std::vector<std::string> stamps;
  };
  // Both copies lack t2. With base 4 the window could not know of B's capture from revision 5, so
  // its absence means nothing. With base 5 the window had seen it, so its absence is a deletion.
  const std::vector<Case> cases = {
      {"base 4 has not seen B's capture", 4, {"t1", "t2"}},
      {"base 5 has seen it: dropped", 5, {"t1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredSession incoming = note({{"one", "t1", by("A", 3, 3)}, {"new", "t3", {}}}, c.base);
    auto merged = merge_session_update(stored, incoming, "A", kNow);
    // The incoming captures come first in their own order, and a rescued one is added after them.
    std::vector<std::string> expected = {"t1", "t3"};
    if (c.stamps.size() == 2) expected.push_back("t2");
    EXPECT_EQ(stamps(merged), expected);
    EXPECT_EQ(merged.revision, 6u);
    // The new capture has a fresh entry.
    EXPECT_EQ(merged.capture_session_revisions[1], (CaptureRevision{6, kNow, 6, kNow, "A"}));
    // The rebuilt offsets must fit the rebuilt text.
    auto split = split_note_at_captures(merged);
    ASSERT_TRUE(split);
    if (expected.size() == 3) {
      EXPECT_EQ(merged.text, "Head\n\none\n\nnew\n\ntwo\n\n");
      // The rescued capture keeps B's entry. With a fresh one, later merges would take it for a
      // change made by A at revision 6.
      EXPECT_EQ(merged.capture_session_revisions[2], stored.capture_session_revisions[1]);
    }
  }
}

TEST(SessionsMerge, ChangedCaptureFollowsTheBaseRevisionOrTheBaseTime) {
  // B changed this capture at revision 7, at 10 seconds on the clock.
  StoredSession stored = note({{"theirs", "t1", by("B", 2, 7, 10'000)}}, 7);
  struct Case {
    const char* name;
    std::optional<std::uint64_t> base;
    std::string updated_at;
    bool incoming_wins;
  };
  // A known base decides alone: at base 6 even an update time in 2030 loses, at base 7 even 1970
  // wins. Without a base the copy must be at least 2 s newer than B's change: 11.5 s is too early,
  // 12 s is enough. An unreadable time loses.
  const std::vector<Case> cases = {
      {"base 6 is older than B's change", 6, "2030-01-01T00:00:00Z", false},
      {"base 7 saw it", 7, "1970-01-01T00:00:00Z", true},
      {"no base, 1.5 s after", std::nullopt, "1970-01-01T00:00:11.500Z", false},
      {"no base, exactly 2 s after", std::nullopt, "1970-01-01T00:00:12Z", true},
      {"no base, time unreadable", std::nullopt, "yesterday", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoredSession incoming = note({{"mine", "t1", {}}}, c.base, c.updated_at);
    auto merged = merge_session_update(stored, incoming, "A", kNow);
    ASSERT_EQ(merged.capture_session_starts.size(), 1u);
    EXPECT_EQ(merged.text.find(c.incoming_wins ? "mine" : "theirs") != std::string::npos, true) << merged.text;
    if (c.incoming_wins) {
      // The addition stays at revision 2 and 10 s; only the change is written anew, with the new
      // revision, the clock and the new writer.
      EXPECT_EQ(merged.capture_session_revisions[0], (CaptureRevision{2, 10'000, 8, kNow, "A"}));
    } else {
      EXPECT_EQ(merged.capture_session_revisions[0], stored.capture_session_revisions[0]);
    }
  }
}

TEST(SessionsMerge, OwnWriterEditsAndDeletionsAlwaysWin) {
  StoredSession stored = note({{"one", "t1", by("A", 9, 9)}, {"two", "t2", by("A", 9, 9)}}, 9);
  // Base 1 is far older than revision 9, yet A made those entries itself. The edit is therefore
  // taken and the missing second capture counts as deleted.
  StoredSession incoming = note({{"one edited", "t1", {}}}, 1);
  auto merged = merge_session_update(stored, incoming, "A", kNow);
  EXPECT_EQ(stamps(merged), std::vector<std::string>{"t1"});
  EXPECT_EQ(merged.text, incoming.text);
}

TEST(SessionsMerge, TrailingWhiteSpaceOfASegmentIsNoChange) {
  StoredSession stored = note({{"one", "t1", by("B", 1, 4)}}, 4);
  // Base 0 is older than B's change at 4, so a real difference would lose to the stored text.
  // Blanks at the end do not count as one: B's entry stays, while the text is taken as sent.
  StoredSession incoming = note({{"one  \t", "t1", {}}}, 0);
  auto merged = merge_session_update(stored, incoming, "A", kNow);
  EXPECT_EQ(merged.capture_session_revisions[0], stored.capture_session_revisions[0]);
  EXPECT_EQ(merged.text, incoming.text);
}

TEST(SessionsMerge, MatchingByTimestampThenByIndexForCapturesWithout) {
  // Two captures share a timestamp and must pair up in order. If both incoming ones matched the
  // first stored capture, "b" would look changed and lose its entry. The third has no timestamp
  // and is matched by its index 2.
  StoredSession stored = note({{"a", "same", by("B", 1, 1)}, {"b", "same", by("B", 1, 1)}, {"c", "", by("B", 1, 1)}}, 1);
  StoredSession incoming = note({{"a", "same", {}}, {"b", "same", {}}, {"c", "", {}}}, 1);
  auto merged = merge_session_update(stored, incoming, "A", kNow);
  EXPECT_EQ(merged.capture_session_revisions, stored.capture_session_revisions);
  // Without a timestamp, only the stored capture at the same index, and only one without a timestamp.
  StoredSession shifted = note({{"c", "", {}}}, 1);
  merged = merge_session_update(stored, shifted, "A", kNow);
  // The text equals the stored third capture, but at index 0 the stored one has a timestamp.
  // Nothing matches, so the capture is treated as new.
  EXPECT_EQ(merged.capture_session_revisions[0], (CaptureRevision{2, kNow, 2, kNow, "A"}));
}

TEST(SessionsMerge, RebuildSeparatorsAndListsFromBothSides) {
  // The stored capture kept after an incoming one that ends without a blank line.
  StoredSession stored = note({{"kept", "t9", by("B", 3, 3)}}, 3);
  stored.capture_session_quizzes.clear();
  struct Case {
    std::string incoming_segment_end;
    std::string expected_join;
  };
  // The join adds just enough line feeds for a blank line before the kept capture: two, one or
  // none. In all three cases the kept capture starts at unit 6.
  for (const auto& c : std::vector<Case>{{"", "\n\n"}, {"\n", "\n"}, {"\n\n", ""}}) {
    StoredSession incoming = session("s");
    // Older than B's revision 3, so the stored capture is kept although the copy does not have it.
    incoming.revision = 1;
    incoming.text = "mine" + c.incoming_segment_end;
    incoming.capture_session_starts = {0};
    incoming.capture_session_timestamps = {"t1"};
    auto merged = merge_session_update(stored, incoming, "A", kNow);
    // The stored head does not appear: the text before the captures comes from the incoming copy,
    // which has none.
    EXPECT_EQ(merged.text, "mine" + c.incoming_segment_end + c.expected_join + "kept\n\n");
    EXPECT_EQ(merged.capture_session_starts[1], base::count_utf16_units("mine" + c.incoming_segment_end + c.expected_join));
    // Only the stored side has kinds, so the incoming capture gets an empty entry to keep the
    // positions aligned. A list that is empty on both sides stays empty.
    EXPECT_EQ(merged.capture_session_kinds, (std::vector<std::string>{"", "capture"}));
    EXPECT_TRUE(merged.capture_session_quizzes.empty());
    EXPECT_EQ(merged.capture_session_durations_ms.size(), 0u);
  }
}

TEST(SessionsMerge, InvalidOffsetsTakeTheCopyOrIgnoreItAsStale) {
  StoredSession stored = note({{"one", "t1", by("B", 1, 5)}}, 5);
  StoredSession broken = note({{"x", "t1", {}}}, 5);
  // Far past the end of the text, so the copy cannot be split and a merge capture by capture is
  // impossible.
  broken.capture_session_starts = {999};
  // Nothing newer than the base: accepted as sent, fresh entries.
  auto merged = merge_session_update(stored, broken, "A", kNow);
  EXPECT_EQ(merged.capture_session_starts, broken.capture_session_starts);
  EXPECT_EQ(merged.capture_session_revisions, (std::vector<CaptureRevision>{{6, kNow, 6, kNow, "A"}}));
  // Another writer's change after the base: stale, the stored session unchanged.
  broken.revision = 4;
  testing::internal::CaptureStderr();
  merged = merge_session_update(stored, broken, "A", kNow);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(kStaleUpdateLine), std::string::npos);
  // The whole stored session comes back, its revision not advanced.
  EXPECT_EQ(merged, stored);
  // Stored offsets broken and fewer captures incoming: stale.
  StoredSession bad_stored = stored;
  bad_stored.capture_session_starts = {999};
  // An entry by A itself, so no other writer's change stands in the way and only the number of
  // captures decides.
  bad_stored.capture_session_revisions = {by("A", 1, 1)};
  StoredSession fewer = note({}, 9);
  // Only keeps the expected message out of the test output; its text is not checked here.
  testing::internal::CaptureStderr();
  EXPECT_EQ(merge_session_update(bad_stored, fewer, "A", kNow), bad_stored);
  testing::internal::GetCapturedStderr();
  // One capture on each side is enough for the copy to replace the broken stored session, even
  // though the timestamps differ.
  StoredSession as_many = note({{"y", "", {}}}, 9);
  EXPECT_EQ(merge_session_update(bad_stored, as_many, "A", kNow).text, as_many.text);
}

}  // namespace
}  // namespace tolvek::store::test
