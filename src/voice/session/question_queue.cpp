/*
 * Keeps the bookkeeping behind question detection: a queue of turns and a list of answered
 * questions. Each pushed turn gets the next ordinal, and the handled mark divides the turns
 * detection is done with from those still waiting; trimming takes only the former. Compression
 * batches are picked from the same queue without changing it. Questions are compared by a key made
 * of their words, and both the lookup and the remembering build that key in the same way.
 */
#include "voice/session/question_queue.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::voice {

namespace {

std::size_t turn_chars(const QueuedTurn& turn) { return base::count_scalars(turn.text) + 1; }

// Composed form, so that a letter and its accent written apart still make one word.
std::string composed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  // When ICU fails, the text is used as it came: the key is still made, only without joining split
  // accents.
  if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

std::string key_word(std::string_view piece) {
  std::string lower = base::to_lower(piece);
  // ё and е are the same letter to a listener.
  std::string out;
  out.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // In UTF-8, D1 91 is ё and D0 B5 is е. Only the small letter is matched, as the piece is
    // lower-cased above; both take two bytes, so the length stays the same.
    if (lower[i] == '\xD1' && i + 1 < lower.size() && lower[i + 1] == '\x91') {
      out += "\xD0\xB5";
      ++i;
    } else {
      out += lower[i];
    }
  }
  return out;
}

}  // namespace

QueuedTurn push_detection_turn(TurnQueue& queue, std::string_view text, records::TurnSource source,
                               std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t now) {
  const bool microphone = source == records::TurnSource::microphone;
  QueuedTurn entry{std::string(text), now, queue.next_ordinal, start_ms, end_ms, microphone};
  queue.next_ordinal += 1;
  if (!microphone) queue.latest_end_ms = std::max(queue.latest_end_ms, end_ms);
  queue.turns.push_back(entry);
  if (microphone) {
    // Detection answers what the other side says: with no system turn waiting, nothing waits.
    const bool waiting = std::any_of(queue.turns.begin(), queue.turns.end(), [&](const QueuedTurn& t) {
      return t.ordinal >= queue.handled_mark && !t.microphone;
    });
    // With the mark at 5 and this turn at ordinal 5, the mark becomes 6. Otherwise microphone
    // turns that detection has no use for would hold up the trimming below.
    if (!waiting) queue.handled_mark = queue.next_ordinal;
  }
  std::size_t total = turn_history_length(queue);
  while (total > kTurnHistoryChars && !queue.turns.empty()) {
    const QueuedTurn& front = queue.turns.front();
    // Ordinals rise from front to back, so behind an unhandled front there is nothing to trim
    // either, even if the queue stays over its limit.
    if (front.ordinal >= queue.handled_mark) break;
    total -= turn_chars(front);
    queue.turns.pop_front();
  }
  return entry;
}

std::size_t turn_history_length(const TurnQueue& queue) {
  std::size_t total = 0;
  for (const auto& turn : queue.turns) total += turn_chars(turn);
  return total;
}

std::optional<CompressionBatch> select_compression_batch(const TurnQueue& queue, std::uint64_t from_ordinal) {
  std::size_t count = 0;
  std::size_t chars = 0;
  const QueuedTurn* first = nullptr;
  const QueuedTurn* last_in_batch = nullptr;
  for (const auto& turn : queue.turns) {
    if (turn.ordinal < from_ordinal) continue;
    if (first == nullptr) first = &turn;
    ++count;
    if (count <= kCompressionBatchTurns) last_in_batch = &turn;
    chars += base::count_scalars(turn.text);
  }
  // Either limit is enough: 3 turns with 2100 characters make a batch, 99 turns with 990 do not.
  // The characters are counted over all turns from the start ordinal, also those beyond the
  // hundredth.
  if (count == 0 || (chars < kCompressionBatchChars && count < kCompressionBatchTurns)) return std::nullopt;
  // An ordinal is the seq minus 1, so ordinals 4 to 9 give after_seq 4 and through_seq 10, which
  // covers seq 5 to 10.
  return CompressionBatch{first->ordinal, last_in_batch->ordinal + 1};
}

std::vector<std::string> question_key(std::string_view text) {
  const std::string normal = composed(text);
  std::vector<std::string> words;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (pos < normal.size()) {
    // Kept because reading the character moves pos past it, while a word starts or ends before it.
    const std::size_t here = pos;
    const char32_t c = base::next_scalar_lossy(normal, pos);
    const bool part = base::is_alphanumeric(c);
    if (part && !in_word) word_start = here;
    if (!part && in_word) words.push_back(key_word(std::string_view(normal).substr(word_start, here - word_start)));
    in_word = part;
  }
  if (in_word) words.push_back(key_word(std::string_view(normal).substr(word_start)));
  // Sorting must come first, as unique drops only equal neighbours: "Is it on, is it?" becomes is,
  // it, on.
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool question_already_answered(const AnsweredQuestions& answered, std::string_view question) {
  const auto key = question_key(question);
  if (key.empty()) return true;
  // The whole key must match, so one word more or less makes another question.
  return std::find(answered.begin(), answered.end(), key) != answered.end();
}

void remember_answered_question(AnsweredQuestions& answered, std::string_view question) {
  auto key = question_key(question);
  if (key.empty()) return;
  answered.push_back(std::move(key));
  while (answered.size() > kAnsweredQuestionKeys) answered.pop_front();
}

}  // namespace tolvek::voice
