// Reading transcripts back: the range reader's offset index against a plain scan of random, growing
// and replaced files, the readers' refusals, and the committed-turn reader following the writer.
#include <random>
#include <thread>

#include "transcript_fixture.hpp"
#include "voice/coordinator/transcript_errors.hpp"

namespace tolvek::voice::test {
namespace {

// The defaults give a header that the reader accepts for kOwner and project-1. The refusal cases
// change one field at a time.
std::string header_line(const base::Uuid& session, std::optional<base::Uuid> owner = kOwner,
                        std::string project = "project-1", std::uint8_t version = 1) {
  records::TranscriptHeader h;
  h.version = version;
  h.session_id = session;
  h.owner = owner;
  h.project_id = std::move(project);
  h.started_at = kStarted;
  return records::transcript_header_to_json(h) + "\n";
}

// Each call makes a new id, so two calls with the same arguments give different lines. A line that
// is written in two parts must therefore be kept, not made again.
std::string turn_line(std::uint64_t seq, std::string text, std::uint64_t start = 0, std::uint64_t end = 5) {
  records::SpokenTurn t;
  t.id = *base::new_uuid_v4();
  t.seq = seq;
  t.start_ms = start;
  t.end_ms = end;
  t.text = std::move(text);
  return records::spoken_turn_to_json(t) + "\n";
}

// What the reader must give, by reading the whole file line by line.
std::vector<records::SpokenTurn> plain_scan(const std::string& bytes, const TurnRangeRequest& r) {
  // The header is skipped, and a tail without a line feed is never reached, because the loop takes
  // a line just when it finds its end.
  std::vector<records::SpokenTurn> all;
  std::size_t start = bytes.find('\n') + 1;
  for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1)
    all.push_back(*records::read_spoken_turn(bytes.substr(start, nl - start)));
  // Turn n is at index n - 1, so `through` serves as the end index. With 30 turns and through =
  // 10, RecentTurns{4} starts at 6 and gives turns 7 to 10, while TurnsAfter{12} is cut to 10 and
  // gives none.
  const std::uint64_t end = std::min<std::uint64_t>(all.size(), r.through);
  std::uint64_t from = 0;
  if (const auto* recent = std::get_if<RecentTurns>(&r.window))
    from = recent->count > end ? 0 : end - recent->count;
  else
    from = std::min(end, std::get<TurnsAfter>(r.window).after_seq);
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

// Each round picks one file, lets it grow or replaces it, and compares one random range with the
// plain scan. The files are visited in random order, so an index may be fresh, behind by several
// turns or already dropped when its file comes up again.
TEST_F(TranscriptTest, TheIndexedRangeReaderAgreesWithAPlainScan) {
  std::mt19937_64 random(std::random_device{}());
  // Quotes, tabs, backslashes and letters of several bytes make a line's length on the disk differ
  // from its text's length, which would show offsets counted in characters.
  const std::vector<std::string> words = {"a", "hello", "ёжик", "\"quoted\"", "tab\there", "日本語", "😀", "\\"};
  auto text = [&] {
    std::string t;
    for (auto n = random() % 12 + 1; n > 0; --n) t += words[random() % words.size()] + " ";
    return t;
  };
  // More files than the index keeps, so that entries are dropped and rebuilt on the way.
  std::vector<base::Uuid> sessions;
  // Holds whole lines only; the unfinished tail is kept apart in `partial`.
  std::vector<std::string> contents;
  for (int i = 0; i < 11; ++i) {
    sessions.push_back(*base::new_uuid_v4());
    contents.push_back(header_line(sessions.back()));
  }
  std::vector<std::uint64_t> seqs(sessions.size(), 0);
  // A turn half on the disk, and the whole line the writer is writing.
  std::vector<std::pair<std::string, std::string>> partial(sessions.size());
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::size_t f = random() % sessions.size();
    const stdfs::path path = transcript_file_path(data_, kOwner, sessions[f]);
    std::string& complete = contents[f];
    // The turn left half written in an earlier round is now finished with the very same line. The
    // new file thus begins with the old file's bytes, as if the writer had gone on.
    if (!partial[f].second.empty()) {
      complete += partial[f].second;
      ++seqs[f];
      partial[f] = {};
    }
    const bool replaced = random() % 10 == 0;
    if (replaced) {
      // The file replaced by another of the same session: the index must start again.
      complete = header_line(sessions[f]);
      // Numbering starts again at 1 with the new header, and the turn just finished above is
      // dropped with the old contents.
      seqs[f] = 0;
    }
    // Adds 0 to 19 turns. The end is 0 to 2 ms after the start, never before it, as the reader
    // refuses that.
    for (auto n = random() % 20; n > 0; --n) complete += turn_line(++seqs[f], text(), n, n + random() % 3);
    if (random() % 4 == 0) {
      std::string line = turn_line(seqs[f] + 1, text());
      // The cut keeps at least one byte and at most all but the line feed, so the tail may even be
      // complete JSON and must still not count as a turn.
      partial[f] = {line.substr(0, 1 + random() % (line.size() - 1)), line};
    }
    const std::string bytes = complete + partial[f].first;
    // The rename puts another file at the same path, while write_all refills the existing one. The
    // reader has to start again for the first and may go on from its offsets for the second.
    if (replaced) {
      write_all(path.string() + ".new", bytes);
      stdfs::rename(path.string() + ".new", path);
    } else {
      write_all(path, bytes);
    }
    TurnRangeRequest r{path, sessions[f], kOwner, "project-1", UINT64_MAX, RecentTurns{random() % 40}};
    // The limits go past the end on purpose: with 5 turns, `after_seq` reaches 7 and `through`
    // reaches 6, which is the number the unfinished turn would have.
    if (random() % 2) r.window = TurnsAfter{random() % (seqs[f] + 3)};
    if (random() % 3 == 0) r.through = random() % (seqs[f] + 2);
    auto got = read_transcript_turns(r);
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(*got, plain_scan(bytes, r));
  }
}

// One request object is reused while the file grows, so the later reads also cover an index built
// when turn 31 was still cut off after 20 bytes.
TEST_F(TranscriptTest, AGrowingTranscriptIsReadWithoutItsUnfinishedLine) {
  const stdfs::path path = transcript_file_path(data_, kOwner, kSession);
  std::string bytes = header_line(kSession);
  for (std::uint64_t s = 1; s <= 30; ++s) bytes += turn_line(s, "turn " + std::to_string(s));
  const std::string next = turn_line(31, "turn 31");
  write_all(path, bytes + next.substr(0, 20));
  TurnRangeRequest r{path, kSession, kOwner, "project-1", UINT64_MAX, RecentTurns{100}};
  auto all = read_transcript_turns(r);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 30u);
  write_all(path, bytes + next);
  // Turn 30 was whole before and turn 31 has just been finished; both must come.
  r.window = TurnsAfter{29};
  auto after = read_transcript_turns(r);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ(after->back().text, "turn 31");
  // `through` is applied before the window: the most recent 100 are counted back from turn 10, not
  // from turn 31.
  r.through = 10;
  r.window = RecentTurns{100};
  EXPECT_EQ(read_transcript_turns(r)->size(), 10u);
  r.through = UINT64_MAX;
  // Asking for turns after the last one is no error, just an empty answer, as a reader that has
  // caught up would get.
  r.window = TurnsAfter{31};
  EXPECT_TRUE(read_transcript_turns(r)->empty());
}

// A header that can't be parsed, a valid one that belongs elsewhere, a broken turn line and wrong
// numbers or times each have their own error. A header without its line feed and one of version 2
// count as a mismatch, not as invalid.
TEST_F(TranscriptTest, TheRangeReaderRefusesFilesThatAreNotThisSessionsTranscript) {
  const base::Uuid s = kSession;
  const std::string good = header_line(s) + turn_line(1, "one");
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"not a header", "{\"version\":1}\n", kInvalidTranscriptHeader},
      {"empty file", "", kInvalidTranscriptHeader},
      {"header without its line feed", header_line(s).substr(0, header_line(s).size() - 1), kTranscriptOwnershipMismatch},
      {"version 2", header_line(s, kOwner, "project-1", 2), kTranscriptOwnershipMismatch},
      {"another owner", header_line(s, kOtherOwner), kTranscriptOwnershipMismatch},
      {"an owner where none is expected... the other way round", header_line(s, std::nullopt), kTranscriptOwnershipMismatch},
      {"another project", header_line(s, kOwner, "project-2"), kTranscriptOwnershipMismatch},
      {"another session", header_line(kOtherOwner), kTranscriptOwnershipMismatch},
      {"a turn that does not parse", good + "{\"id\":1}\n", kCorruptTranscript},
      {"bytes that are not UTF-8", good + "\xff\xfe\n", kCorruptTranscript},
      {"a gap in the numbers", good + turn_line(3, "three"), kInvalidTranscriptSequence},
      {"an end before the start", good + turn_line(2, "two", 10, 9), kInvalidTranscriptSequence},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session and path for each case keep anything remembered about an earlier file out of
    // the next one. The cases are built with kSession, so its id is swapped for the new one;
    // "another session" holds a different id and remains a mismatch.
    const base::Uuid session = *base::new_uuid_v4();
    const stdfs::path path = transcript_file_path(data_, kOwner, session);
    std::string bytes = c.bytes;
    // The session's own id where the case keeps it.
    for (std::size_t at; (at = bytes.find(base::to_string(kSession))) != std::string::npos;)
      bytes.replace(at, 36, base::to_string(session));
    write_all(path, bytes);
    auto read = read_transcript_turns({path, session, kOwner, "project-1", UINT64_MAX, RecentTurns{100}});
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
  // A missing file is reported with the system's own text for ENOENT, inside the local transcript
  // message.
  auto missing = read_transcript_turns({data_ / "none.jsonl", kSession, kOwner, "project-1", UINT64_MAX, RecentTurns{1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), local_transcript_error_message(base::os_error_text(ENOENT)));
}

TEST_F(TranscriptTest, TheRangeReaderTakesUpTo64MiB) {
  // Zeros after the header: one unfinished line, so no turn, but the size is at the edge.
  const stdfs::path path = transcript_file_path(data_, kOwner, kSession);
  write_all(path, header_line(kSession));
  // Growing the file keeps the header and adds zeros, with no line feed among them. The limit
  // itself is still accepted.
  stdfs::resize_file(path, records::kMaxTranscriptBytes);
  TurnRangeRequest r{path, kSession, kOwner, "project-1", UINT64_MAX, RecentTurns{100}};
  auto read = read_transcript_turns(r);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->empty());
  // One byte more is refused, although the same path was read without trouble a moment ago.
  stdfs::resize_file(path, records::kMaxTranscriptBytes + 1);
  read = read_transcript_turns(r);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kTranscriptTooLarge);
}

// Each call to next() starts a task that gives one turn, or nothing once stop is sent. The reader
// is shared by these tasks and keeps its place between them, so each is joined before the next one
// starts.
TEST_F(TranscriptTest, TheCommittedReaderFollowsTheWriterUntilStopped) {
  auto t = open();
  ASSERT_TRUE(t);
  auto opened = runtime::block_on(runtime_, open_committed_transcript_reader(runtime_, *t));
  ASSERT_TRUE(opened && *opened);
  CommittedTurnReader reader = std::move(**opened);
  auto [stop_tx, stop_rx] = runtime::make_watch(false);
  auto next = [&] {
    return runtime::spawn(runtime_, commit_transcript_records(runtime_, reader, stop_rx));
  };
  // A reader waiting before anything is committed wakes for the turn.
  auto waiting = next();
  ASSERT_TRUE(append(*t, "one"));
  auto first = waiting.blocking_join();
  // Three layers are checked in turn: the task was joined, the read succeeded, and it gave a turn.
  ASSERT_TRUE(first && *first) << (first ? first->error() : first.error());
  ASSERT_TRUE(first->value().has_value());
  EXPECT_EQ(first->value()->text, "one");
  // Both turns are committed before the reader asks again. They must come one by one and in order,
  // not just the latest.
  ASSERT_TRUE(append(*t, "two"));
  ASSERT_TRUE(append(*t, "three"));
  for (const char* want : {"two", "three"}) {
    auto got = next().blocking_join();
    ASSERT_TRUE(got && *got && got->value());
    EXPECT_EQ(got->value()->text, want);
  }
  EXPECT_EQ(reader.last_read_seq(), 3u);
  // All three turns are read, so this task has nothing to return until the stop. It then ends as a
  // success without a turn, which tells a stop from a failure.
  auto stopped = next();
  stop_tx.send(true);
  auto none = stopped.blocking_join();
  ASSERT_TRUE(none && *none);
  EXPECT_FALSE(none->value().has_value());
}

TEST_F(TranscriptTest, TheCommittedReaderWantsAHeader) {
  auto t = open();
  ASSERT_TRUE(t);
  // Empties the file behind the open transcript's back. The task itself still runs to its end, so
  // the error is in the inner result.
  stdfs::resize_file(t->path(), 0);
  auto opened = runtime::block_on(runtime_, open_committed_transcript_reader(runtime_, *t));
  ASSERT_TRUE(opened);
  ASSERT_FALSE(*opened);
  EXPECT_EQ(opened->error(), kMissingCommittedHeader);
}

}  // namespace
}  // namespace tolvek::voice::test
