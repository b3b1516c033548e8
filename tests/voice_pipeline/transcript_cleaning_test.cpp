// The decoder's pure pieces: cleaning a transcript, the accepted languages, the classification of
// transcription errors, the waits between attempts and the WAV file of a segment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "voice/pipeline/decoder_retry.hpp"
#include "voice/pipeline/transcript_cleaning.hpp"
#include "voice/pipeline/transcription_codes.hpp"
#include "voice/session/transcription_languages.hpp"
#include "voice/pipeline/wav.hpp"

namespace tolvek::voice {
namespace {

// Each pair is an input and the text expected back, with nullopt where nothing worth keeping
// remains. A known tag is cut out wherever it stands and leaves a word break, so "a[noise]b" gives
// "a b", while unknown or badly closed brackets stay. A loop is the same phrase four times in a
// row at the end of the text: three times is kept, and so is a run followed by another word.
// Phrases of up to 12 words are compared, ignoring case and punctuation, so the 12-word case is
// dropped and the 13-word one is kept.
TEST(TranscriptCleaning, TagsWhiteSpaceAndLoops) {
  const std::optional<std::string> none;
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[Music] Thank you.", "Thank you."},
      {"(LAUGHTER)", none},
      {"(laughs) yes", "yes"},
      {"[inaudible] okay", "[inaudible] okay"},
      {"[ Blank_Audio ]", none},
      {"\u266A \u266A", none},
      {"\u266A\u266A hi", "hi"},
      {"\u266A la la \u266A", "\u266A la la \u266A"},
      {"*applause*", none},
      {"*very* good", "*very* good"},
      {"( music", "( music"},
      {"(music]", "(music]"},
      {"[\u041C\u0423\u0417\u042B\u041A\u0410] \u043F\u0440\u0438\u0432\u0435\u0442", "\u043F\u0440\u0438\u0432\u0435\u0442"},
      {"a[noise]b", "a b"},
      {"...", none},
      {"\u2014", none},
      {"", none},
      {"  \t\n ", none},
      {"  so\u00A0\u00A0 it\tgoes \n", "so it goes"},
      {"42", "42"},
      {"thank you thank you thank you thank you", none},
      {"yes yes yes", "yes yes yes"},
      {"Okay. okay, OKAY! okay", none},
      {"well, yes yes yes yes", none},
      {"yes yes yes yes, well", "yes yes yes yes, well"},
      {"a b c d e f g h i j k l a b c d e f g h i j k l a b c d e f g h i j k l a b c d e f g h i j k l", none},
      {"a b c d e f g h i j k l m a b c d e f g h i j k l m a b c d e f g h i j k l m a b c d e f g h i j k l m",
       "a b c d e f g h i j k l m a b c d e f g h i j k l m a b c d e f g h i j k l m a b c d e f g h i j k l m"},
      // Words of punctuation alone are left out of the comparison.
      {"no - no - no - no", none},
  };
  // The input is quoted in the failure message so that blank or empty cases can be told apart.
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_transcript(text), expected) << "'" << text << "'";
}

// Checks the list and the lookup against each other in both directions, so a change to the number
// of languages must also change both 98s here.
TEST(TranscriptionLanguages, EveryListedCodeIsAcceptedAndNothingElse) {
  const auto languages = transcription_languages();
  EXPECT_EQ(languages.size(), 98u);
  std::set<std::string> listed;
  for (std::string_view code : languages) {
    EXPECT_EQ(find_transcription_language(code), std::string(code));
    listed.insert(std::string(code));
  }
  // The set folds duplicates together, so a repeated code would leave fewer than 98 entries even
  // though the list itself has the right length.
  EXPECT_EQ(listed.size(), 98u) << "no code twice";
  // Every other two-letter lower-case code, and the listed ones in other forms, are refused.
  for (char a = 'a'; a <= 'z'; ++a)
    for (char b = 'a'; b <= 'z'; ++b) {
      const std::string code{a, b};
      if (!listed.contains(code)) {
        EXPECT_EQ(find_transcription_language(code), std::nullopt) << code;
      }
    }
  // The lookup is an exact match: it does not fold case, trim spaces or cut a region suffix such
  // as "-US".
  for (std::string_view refused : {"EN", "En", "eng", "", "e", "en ", " en", "en-US", "zh_CN"})
    EXPECT_EQ(find_transcription_language(refused), std::nullopt) << "'" << refused << "'";
}

// A timeout counts as a network failure only when timeout_as_network is set. Network and lease
// errors then become LISTEN_FINISHING if the session is finishing; other codes pass through
// unchanged. In the first case both flags are set, so a provider timeout ends as LISTEN_FINISHING,
// and with timeout_as_network off it stays PROVIDER_TIMEOUT even while finishing. The expected
// flag is true just for network and lease errors outside finishing.
TEST(TranscriptionErrors, NormalizationAgainstTheSessionState) {
  struct Case {
    std::string_view code;
    bool finishing, timeout_as_network;
    NormalizedTranscriptionError expected;
  };
  const std::vector<Case> cases = {
      {kProviderTimeout, true, true, {false, "LISTEN_FINISHING"}},
      {kProviderTimeout, false, true, {true, "NETWORK_UNAVAILABLE"}},
      {kProviderTimeout, true, false, {false, "PROVIDER_TIMEOUT"}},
      {kNetworkUnavailable, false, false, {true, "NETWORK_UNAVAILABLE"}},
      {kNetworkUnavailable, true, false, {false, "LISTEN_FINISHING"}},
      {kListenLeaseRequired, false, false, {true, "LISTEN_LEASE_REQUIRED"}},
      {kListenLeaseRequired, true, true, {false, "LISTEN_FINISHING"}},
      {kRateLimited, true, true, {false, "RATE_LIMITED"}},
      {"ACCOUNT_CHANGED", false, false, {false, "ACCOUNT_CHANGED"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalize_transcription_error(c.code, c.finishing, c.timeout_as_network), c.expected)
        << c.code << " finishing=" << c.finishing << " timeout_as_network=" << c.timeout_as_network;
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The waits of a run of failures, each `apart` after the previous attempt ended; "give up: CODE" or
// "quiet" ends the list.
std::vector<std::string> waits_for(const std::vector<std::string_view>& codes, milliseconds apart = milliseconds(0)) {
  // One state serves the whole list, so the waits depend on the failures before them and not on
  // each code alone.
  SegmentRetryState state;
  std::vector<std::string> out;
  // Time is simulated from the clock's epoch and moved by hand, so minutes of back-off are checked
  // without sleeping.
  Clock::time_point now{};
  for (std::string_view code : codes) {
    const FailureAnswer answer = answer_transcription_failure(state, code, now);
    // Both final answers are handled before the RetryAfter is taken out below, because std::get
    // throws if the variant holds another alternative.
    if (std::holds_alternative<EndQuietly>(answer)) {
      out.push_back("quiet");
      break;
    }
    if (const auto* g = std::get_if<GiveUp>(&answer)) {
      out.push_back("give up: " + g->code);
      break;
    }
    const auto delay = std::chrono::duration_cast<milliseconds>(std::get<RetryAfter>(answer).delay);
    out.push_back(std::to_string(delay.count()));
    // The next failure comes once the wait has passed and the attempt has run for `apart`. With a
    // 500 ms wait and 7 s attempts, the second failure is at 7.5 s.
    now += delay + apart;
  }
  return out;
}

// Waits grow by 500 ms with each failure, whatever mix of codes caused them. Provider errors are
// given up on at the third failure, while the wait group goes on until its time budget ends.
TEST(DecoderRetry, WaitsPerFailureSequence) {
  using V = std::vector<std::string>;
  EXPECT_EQ(waits_for({kProviderTimeout, kProviderTimeout, kProviderTimeout}), (V{"500", "1000", "give up: PROVIDER_TIMEOUT"}));
  EXPECT_EQ(waits_for({kProviderError, kRateLimited}), (V{"500", "1000"}));
  // The three provider codes share one count: three different ones in a row end the attempts just
  // as three equal ones do.
  EXPECT_EQ(waits_for({kServiceUnavailable, kProviderRateLimited, kProviderError}),
            (V{"500", "1000", "give up: PROVIDER_ERROR"}));
  // Provider retries used up: the next code ends even from the wait group's neighbours.
  EXPECT_EQ(waits_for({kProviderError, kProviderError, kTranscriptionInProgress}), (V{"500", "1000", "1500"}));
  // A code outside both retry groups gives up at the first failure, with no wait.
  EXPECT_EQ(waits_for({"AUDIO_TOO_LONG"}), (V{"give up: AUDIO_TOO_LONG"}));
  // A finishing or stopped session ends without reporting an error, even when retries were already
  // under way.
  EXPECT_EQ(waits_for({kRateLimited, kListenFinishing}), (V{"500", "quiet"}));
  EXPECT_EQ(waits_for({kCloudTranscriptionStopped}), (V{"quiet"}));
  // Three failures in a row still get a wait here, where a provider code would have given up at
  // the third.
  for (std::string_view code : {kRateLimited, kNetworkUnavailable, kPlatformUnavailable, kListenLeaseRequired,
                                kTranscriptionInProgress})
    EXPECT_EQ(waits_for({code, code, code}), (V{"500", "1000", "1500"})) << code;
}

TEST(DecoderRetry, TheWaitGroupGrowsToFiveSecondsAndStopsAtTheBudget) {
  // Attempts that fail at once: the waits alone spend the 120 s.
  const std::vector<std::string_view> many(60, kRateLimited);
  // Sixty failures are more than the budget can use, so the list ends by giving up and not by
  // running out of codes.
  const auto waits = waits_for(many);
  // Guards the iterator range below, which would run past the end of a shorter list.
  ASSERT_GE(waits.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 12),
            (std::vector<std::string>{"500", "1000", "1500", "2000", "2500", "3000", "3500", "4000", "4500", "5000",
                                      "5000", "5000"}));
  // 27.5 s for the first ten, then 5 s each; the 29th failure comes at 117.5 s, so its wait is cut
  // to 2.5 s, and the failure at 120 s gives up.
  ASSERT_EQ(waits.size(), 29u + 1);
  // The 28th failure comes at 112.5 s, so a full 5 s wait still fits and ends at 117.5 s.
  EXPECT_EQ(waits[27], "5000");
  EXPECT_EQ(waits[28], "2500");
  EXPECT_EQ(waits.back(), "give up: RATE_LIMITED");
  // A wait never reaches past the budget: slow attempts leave a shorter last wait.
  const auto slow = waits_for(many, milliseconds(7'000));
  // Adds up each wait and the 7 s attempt after it, leaving out the closing "give up" entry, which
  // has no number to parse.
  std::int64_t spent = 0;
  for (const auto& w : slow)
    if (w.front() != 'g') spent += std::stoll(w) + 7'000;
  EXPECT_EQ(slow.back(), "give up: RATE_LIMITED");
  // The attempt after the last wait may run past the budget, so its 7 s is taken off: what remains
  // is the moment the last wait ended.
  EXPECT_LE(spent - 7'000, 120'000);
}

// Copies the bytes because the buffer need not be aligned for a 16-bit read. The value is read in
// the host's byte order, so this expects a little-endian machine. The caller must keep i below the
// number of samples.
std::int16_t sample_of(const base::Bytes& wav, std::size_t i) {
  std::int16_t v;
  std::memcpy(&v, wav.data() + kWavHeaderBytes + 2 * i, 2);
  return v;
}

TEST(WavEncoding, HeaderAndSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> samples = {0.0f, 1.0f, -1.0f, 2.0f, -3.0f, 0.5f, -0.5f, nan, 0.99999f, -0.00001f};
  auto wav = encode_wav(samples);
  ASSERT_TRUE(wav) << wav.error();
  ASSERT_EQ(wav->size(), 44u + 2 * samples.size());
  const std::string head(wav->begin(), wav->begin() + 44);
  // Puts the value together byte by byte, lowest first, as WAV stores it, so the header checks do
  // not depend on the host's byte order.
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t((*wav)[at]) | std::uint32_t((*wav)[at + 1]) << 8 | std::uint32_t((*wav)[at + 2]) << 16 |
           std::uint32_t((*wav)[at + 3]) << 24;
  };
  const auto u16 = [&](std::size_t at) { return std::uint16_t((*wav)[at] | (*wav)[at + 1] << 8); };
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own 8-byte chunk header: 44 + 20 - 8 = 56 for these ten samples.
  EXPECT_EQ(u32(4), 36u + 2 * samples.size());
  EXPECT_EQ(head.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  // Format 1 is plain PCM, followed by one channel.
  EXPECT_EQ(u16(20), 1u);
  EXPECT_EQ(u16(22), 1u);
  EXPECT_EQ(u32(24), 16000u);
  // Bytes per second: 16000 samples of 2 bytes each.
  EXPECT_EQ(u32(28), 32000u);
  EXPECT_EQ(u16(32), 2u);
  EXPECT_EQ(u16(34), 16u);
  EXPECT_EQ(head.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 2 * samples.size());
  // Samples are clamped to -1..1, multiplied by 32767 and cut toward zero: 0.5 gives 16383.5 and
  // so 16383, and 0.99999 gives 32766. The lowest value is therefore -32767, not -32768, and NaN
  // becomes silence.
  const std::vector<std::int16_t> expected = {0, 32767, -32767, 32767, -32767, 16383, -16383, 0, 32766, 0};
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(sample_of(*wav, i), expected[i]) << "sample " << i;
  // No samples is not an error: the result is a bare header.
  auto empty = encode_wav({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 44u);
}

}  // namespace
}  // namespace tolvek::voice
