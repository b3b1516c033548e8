/*
 * Sorts an action's snapshot into ready, unavailable or not completed, and shows the answer text
 * while the JSON around it is still arriving. forward_answer_progress collects the pieces in a
 * buffer and has answer_stream_events read that buffer again from its start. No parser state is
 * kept between pieces, so an escape or character cut off at the end is simply read again once more
 * bytes are there.
 */
#include "voice/coordinator/answer_stream.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::voice {
namespace {

// The quotes are part of the search, so a longer name such as "answers" does not match.
constexpr std::string_view kAnswerKey = "\"answer\"";

// Skips Unicode white space from `pos`; a malformed byte is not white space.
std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    std::size_t next = pos;
    const char32_t c = base::next_scalar_lossy(text, next);
    if (!base::is_white_space(c)) break;
    // U+FFFD is not white space, so a malformed byte never gets here.
    pos = next;
  }
  return pos;
}

// Reads one UTF-16 unit, highest digit first: "00e9" gives 0, 0, 14 and then 14 * 16 + 9 = 233.
// Too few digits and a wrong digit both give nothing.
std::optional<unsigned> hex4(std::string_view text, std::size_t pos) {
  // `pos` is compared first because the unsigned subtraction would wrap if it lay past the end.
  if (pos > text.size() || text.size() - pos < 4) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9')
      value |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      value |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      value |= static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return value;
}

// The length of the UTF-8 sequence that starts with `lead`, 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF. Both
  // get 0, as continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

AnswerSnapshotOutcome start_answer_stream(records::ActionSnapshot snapshot) {
  const bool completed = snapshot.status == records::ActionStatus::completed;
  if (completed) {
    // Completed without a result is final: the answer is gone, under the snapshot's own code if it
    // has one.
    if (snapshot.result) return AnswerReady{std::move(snapshot)};
    return AnswerUnavailable{snapshot.error_code ? *snapshot.error_code : std::string(kResultExpired)};
  }
  if (!snapshot.error_code) return AnswerNotCompleted{"CLOUD_ACTION_PENDING"};
  // The one uncompleted state that is final as well; other codes pass through as not completed.
  if (*snapshot.error_code == kActionNotAdmitted) return AnswerUnavailable{std::string(kActionNotAdmitted)};
  return AnswerNotCompleted{std::move(*snapshot.error_code)};
}

std::optional<std::string> answer_stream_events(std::string_view output) {
  const std::size_t key = output.find(kAnswerKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_white_space(output, key + kAnswerKey.size());
  if (pos >= output.size() || output[pos] != ':') return std::nullopt;
  pos = skip_white_space(output, pos + 1);
  // Until the opening quote is there the member has not begun. From then on the result is a text,
  // possibly empty.
  if (pos >= output.size() || output[pos] != '"') return std::nullopt;
  ++pos;

  std::string text;
  while (pos < output.size()) {
    const char c = output[pos];
    if (c == '"') break;
    if (c != '\\') {
      // Raw bytes are copied whole characters at a time: a sequence cut off by the end of what has
      // arrived (or a malformed one) ends the text before it.
      const auto lead = static_cast<unsigned char>(c);
      const std::size_t length = sequence_length(lead);
      if (length == 0 || output.size() - pos < length) break;
      // The lead byte fixes only the length; this catches wrong continuation bytes.
      if (length > 1 && !base::is_valid_utf8(output.substr(pos, length))) break;
      text.append(output.substr(pos, length));
      pos += length;
      continue;
    }
    // A backslash at the very end waits for the letter that decides its meaning.
    if (pos + 1 >= output.size()) break;
    const char escape = output[pos + 1];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        text.push_back(escape);
        pos += 2;
        continue;
      case 'b':
        text.push_back('\b');
        pos += 2;
        continue;
      case 'f':
        text.push_back('\f');
        pos += 2;
        continue;
      case 'n':
        text.push_back('\n');
        pos += 2;
        continue;
      case 'r':
        text.push_back('\r');
        pos += 2;
        continue;
      case 't':
        text.push_back('\t');
        pos += 2;
        continue;
      case 'u':
        // Leaves only the switch; the digits are handled below it.
        break;
      default:
        return text;
    }
    const auto unit = hex4(output, pos + 2);
    if (!unit) return text;
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return text;  // a lone low surrogate
    // A high surrogate is half a character, so nothing is added until the second escape is
    // complete.
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      const std::size_t low_at = pos + 6;
      if (output.size() < low_at + 2 || output[low_at] != '\\' || output[low_at + 1] != 'u') return text;
      const auto low = hex4(output, low_at + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return text;
      // For d83d and de00: 0x3D shifted by 10 is 0xF400, plus 0x10000 is 0x1F400, plus 0x200 is
      // U+1F600.
      base::append_utf8(text, 0x10000 + ((static_cast<char32_t>(*unit) - 0xD800) << 10) + (*low - 0xDC00));
      pos = low_at + 6;
      continue;
    }
    base::append_utf8(text, static_cast<char32_t>(*unit));
    pos += 6;
  }
  return text;
}

void forward_answer_progress(AnswerProgress& progress, const StreamDelta& delta) {
  if (!delta.text) return;
  if (delta.reset) progress.buffer.clear();
  progress.buffer.append(*delta.text);
  const std::uint64_t now = progress.clock ? progress.clock->now_ns() : 0;
  // The piece is already buffered, so one held back here is included in the next extraction. With
  // the last extraction at 100 ms, a piece at 130 ms waits and one at 150 ms passes. No timer is
  // set for a held piece.
  if (!delta.reset && progress.last_extraction && now - *progress.last_extraction < kAnswerExtractionPeriodNs &&
      now >= *progress.last_extraction)
    return;
  progress.last_extraction = now;
  // After a reset the buffer may hold no answer yet; the empty text then replaces what was shown
  // before.
  std::string text = answer_stream_events(progress.buffer).value_or(std::string());
  if (progress.last_sent_text && *progress.last_sent_text == text) return;
  if (progress.emit) (void)progress.emit(progress.note_title, text);
  // Remembered even if the emit failed, so the same text is not tried again.
  progress.last_sent_text = std::move(text);
}

}  // namespace tolvek::voice
