// The coordinator's turn queue (numbering, the detection mark, trimming, compression batches) and the
// answered-question keys.
#include <gtest/gtest.h>

#include "voice/session/question_queue.hpp"

namespace tolvek::voice {
namespace {

using records::TurnSource;

// Every turn pushed this way arrives at 7 and starts at 0, so a test names just what it is about:
// text, source and end.
void push(TurnQueue& q, std::string text, TurnSource source = TurnSource::system, std::uint64_t end = 0) {
  (void)push_detection_turn(q, text, source, 0, end, 7);
}

// Ordinals start at 0, so the third turn is 2 and the next would be 3. The microphone's end of
// 9000 leaves latest_end_ms alone, otherwise the later 700 could not be the expected value. The
// history length is (1+1) + (1+1) + (3+1) = 8, although "ççç" takes six bytes.
TEST(TurnQueue, NumbersTurnsAndFollowsTheLatestSystemEnd) {
  TurnQueue q;
  push(q, "a", TurnSource::system, 500);
  push(q, "b", TurnSource::microphone, 9000);
  const QueuedTurn c = push_detection_turn(q, "ççç", TurnSource::system, 600, 700, 42);
  EXPECT_EQ(c.ordinal, 2u);
  EXPECT_EQ(c.received_at, 42u);
  EXPECT_EQ(q.next_ordinal, 3u);
  EXPECT_EQ(q.latest_end_ms, 700u);
  EXPECT_TRUE(q.turns[1].microphone);
  // Characters, not bytes, each turn one more.
  EXPECT_EQ(turn_history_length(q), 2u + 2u + 4u);
}

// The mark is an index into the turns: those before it are handled. With the system turn at index
// 0 still waiting, moving the mark past the microphone turn would skip that question.
TEST(TurnQueue, AMicrophoneTurnMovesTheMarkOnlyWhenNoSystemTurnWaits) {
  TurnQueue q;
  push(q, "question?");
  push(q, "me", TurnSource::microphone);
  EXPECT_EQ(q.handled_mark, 0u) << "a system turn still waits";
  // Stands in for a detection that handled both turns. Nothing waits then, so the next microphone
  // turn is counted as handled at once and the mark goes from 2 to 3.
  q.handled_mark = 2;
  push(q, "me again", TurnSource::microphone);
  EXPECT_EQ(q.handled_mark, 3u);
}

TEST(TurnQueue, TrimsOnlyHandledTurnsDownTo8000Characters) {
  TurnQueue q;
  for (int i = 0; i < 9; ++i) push(q, std::string(999, 'x'));  // 1000 each with the one
  EXPECT_EQ(q.turns.size(), 9u) << "turns waiting for detection are never trimmed";
  q.handled_mark = 5;
  push(q, std::string(999, 'y'));
  // 10000 queued: the two oldest go; the third would leave less than needed but is still counted.
  EXPECT_EQ(q.turns.size(), 8u);
  EXPECT_EQ(q.turns.front().ordinal, 2u);
  EXPECT_EQ(turn_history_length(q), 8000u);
  // A mark far past the eight queued turns must not loosen the limit: the push makes 9000, and one
  // turn goes to get back to 8000.
  q.handled_mark = 100;
  push(q, std::string(999, 'z'));
  EXPECT_EQ(turn_history_length(q), 8000u);
}

// A batch needs 100 turns or 2000 characters, here without the extra one per turn. It is a
// half-open range of indexes, so {10, 110} holds 100 turns, and those have just 90 * 20 + 10 =
// 1810 characters: the count alone is enough. The single turn of 2000 shows the same for the
// length. A start at the queue's end gives nothing.
TEST(TurnQueue, CompressionBatches) {
  TurnQueue q;
  for (int i = 0; i < 99; ++i) push(q, std::string(20, 'w'));
  EXPECT_EQ(select_compression_batch(q, 0), std::nullopt) << "1980 characters in 99 turns";
  push(q, std::string(20, 'w'));
  EXPECT_EQ(select_compression_batch(q, 0), (CompressionBatch{0, 100}));
  for (int i = 0; i < 50; ++i) push(q, "s");
  EXPECT_EQ(select_compression_batch(q, 10), (CompressionBatch{10, 110}));
  EXPECT_EQ(select_compression_batch(q, 150), std::nullopt);

  TurnQueue one;
  push(one, "short");
  EXPECT_EQ(select_compression_batch(one, 1), std::nullopt);
  push(one, std::string(2000, 'l'));
  EXPECT_EQ(select_compression_batch(one, 1), (CompressionBatch{1, 2}));
  EXPECT_EQ(select_compression_batch(TurnQueue{}, 0), std::nullopt);
}

// The key is the set of a text's words, so order, case, repeats and punctuation don't matter. An
// apostrophe splits a word, while ½ and ² stay part of one, and ё counts as е.
TEST(QuestionKeys, WordsLowerCasedSortedAndUnique) {
  using Words = std::vector<std::string>;
  struct Case {
    std::string text;
    Words key;
  };
  const std::vector<Case> cases = {
      {"Ёжик", {"ежик"}},
      {"ёжик!", {"ежик"}},
      {"ежик", {"ежик"}},
      {"What's your NAME, name?", {"name", "s", "what", "your"}},
      {"name your what's", {"name", "s", "what", "your"}},
      {"Größe 42½ km²", {"42½", "größe", "km²"}},
      {"ΣΟΦΟΣ", {"\u03c3\u03bf\u03c6\u03bf\u03c2"}},
      {"I\u0307stanbul", {"i\u0307stanbul"}},
      // A letter and its accent written apart are the same word as the composed letter.
      {"cafe\u0301", {"café"}},
      {"東京 と 大阪", {"と", "大阪", "東京"}},
      {"?!... ---", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(question_key(c.text), c.key) << c.text;
}

// The oldest key goes first: the station question and 256 more make 257, so it is forgotten and
// "question 0" stays. A question without words is never stored, yet counts as answered.
TEST(QuestionKeys, AnsweredQuestionsAreRememberedUpTo256) {
  AnsweredQuestions answered;
  EXPECT_TRUE(question_already_answered(answered, "?!")) << "a question without words counts as answered";
  remember_answered_question(answered, "...");
  EXPECT_TRUE(answered.empty());
  remember_answered_question(answered, "Where is the station?");
  EXPECT_TRUE(question_already_answered(answered, "the station, where IS the station"));
  EXPECT_FALSE(question_already_answered(answered, "Where is the station now?"));
  for (int i = 0; i < 256; ++i) remember_answered_question(answered, "question " + std::to_string(i));
  EXPECT_EQ(answered.size(), 256u);
  EXPECT_FALSE(question_already_answered(answered, "Where is the station?"));
  EXPECT_TRUE(question_already_answered(answered, "question 0"));
}

}  // namespace
}  // namespace tolvek::voice
