/*
 * Tests the steps of excerpt selection from the bottom up: splitting text into tokens, cutting a
 * document into overlapping passages, measuring the JSON length, weighting query terms, and then
 * the selection that combines them. Documents are built in memory through the same indexing call
 * throughout, so expected ranges can be read from the passages of the indexed document instead of
 * being written out. The selection tests follow its two paths: whole documents when their JSON
 * fits the budget, otherwise a lead from each document plus matching or evenly spread passages.
 * Sizes are in bytes, and ranges include their start but not their end.
 */
#include "autopilot/context_pieces/excerpts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace tolvek::autopilot {
namespace {

using records::Excerpt;

// Words separated by single spaces, none shorter than two letters, `bytes` long.
std::string filler(std::size_t bytes, const std::string& stem = "word") {
  std::string text;
  // The number wraps at 97, so one cycle of the default stem takes 10 * 6 + 87 * 7 = 669 bytes and
  // the same words return throughout a long text.
  for (int i = 0; text.size() < bytes; ++i) text += stem + std::to_string(i % 97) + " ";
  text.resize(bytes);
  return text;
}

SharedMaterial doc(std::string id, std::string text, std::string name = "file.txt") {
  return build_material_index(std::move(id), std::move(name), std::move(text));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(const IndexedMaterial& m) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const Passage& p : m.passages) out.emplace_back(p.start, p.end);
  return out;
}

TEST(ExcerptTokens, RunsOfTwoOrMoreAlphanumericsLowerCased) {
  TokenSet tokens;
  // The single characters a, x and 7 are dropped, and the underscore separates words, so
  // hello_world only repeats tokens already in the set. Lower-casing has to reach beyond ASCII for
  // ÉCOLE and ĲSSEL.
  split_text_on_separators("Hello, WORLD a Straße 42 x ÉCOLE hello_world ĲSSEL 7", tokens);
  EXPECT_EQ(tokens, (TokenSet{"hello", "world", "straße", "42", "école", "ĳssel"}));
  TokenSet cjk;
  // Length is counted in characters, not bytes: 中 takes three bytes in UTF-8 and is still too
  // short.
  split_text_on_separators("日本語 テスト 中", cjk);
  EXPECT_EQ(cjk, (TokenSet{"日本語", "テスト"}));
}

TEST(ExcerptPassages, CutsFollowTheWindowRules) {
  EXPECT_TRUE(doc("a", "")->passages.empty());
  // The decltype only names the return type of ranges so that the braces can build the expected
  // vector; its operand is not evaluated.
  EXPECT_EQ(ranges(*doc("a", std::string(1024, 'x'))), (decltype(ranges(*doc("a", ""))){{0, 1024}}));
  // One byte over the window of 1024 forces a second passage, which starts 160 bytes before the
  // first one ends: 1024 - 160 = 864.
  EXPECT_EQ(ranges(*doc("a", std::string(1025, 'x'))), (decltype(ranges(*doc("a", ""))){{0, 1024}, {864, 1025}}));
  // White space after the first 512 bytes is the cut; it starts the next passage.
  const std::string spaced = std::string(600, 'a') + " " + std::string(600, 'b');
  // The cut at 600 puts the next start at 600 - 160 = 440. The remaining 761 bytes fit one window,
  // so the second passage runs to the end of the text.
  EXPECT_EQ(ranges(*doc("a", spaced)), (decltype(ranges(*doc("a", ""))){{0, 600}, {440, 1201}}));
  // White space at offset 512 (not after it) does not count: the hard cut stays.
  const std::string early = std::string(512, 'a') + " " + std::string(700, 'b');
  EXPECT_EQ(ranges(*doc("a", early)).front(), (std::pair<std::uint64_t, std::uint64_t>{0, 1024}));
  const std::string at513 = std::string(513, 'a') + " " + std::string(700, 'b');
  EXPECT_EQ(ranges(*doc("a", at513)).front(), (std::pair<std::uint64_t, std::uint64_t>{0, 513}));
  // A two-byte character across offset 1024 moves the end back; the next start moves forward.
  const std::string straddle = std::string(1023, 'a') + "é" + std::string(200, 'b');
  // The é takes bytes 1023 and 1024, so offset 1024 lies inside it and the end drops to 1023. The
  // next start is then 1023 - 160 = 863.
  const auto r = ranges(*doc("a", straddle));
  EXPECT_EQ(r.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 1023}));
  EXPECT_EQ(r[1].first, 863u);
}

TEST(ExcerptPassages, InvariantsOnLongMixedText) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Ünïcödé wörds and 中文字符 line " + std::to_string(i) + (i % 7 ? " " : "\n");
  const auto m = doc("m", text);
  ASSERT_GT(m->passages.size(), 3u);
  EXPECT_EQ(m->passages.front().start, 0u);
  EXPECT_EQ(m->passages.back().end, text.size());
  for (std::size_t i = 0; i < m->passages.size(); ++i) {
    const Passage& p = m->passages[i];
    EXPECT_LE(p.end - p.start, 1024u);
    if (i + 1 < m->passages.size()) {
      // Only the last passage may be shorter, because a white-space cut has to lie beyond offset
      // 512.
      EXPECT_GE(p.end - p.start, 513u);
      const Passage& next = m->passages[i + 1];
      EXPECT_LT(next.start, p.end);
      // The overlap can be less than 160 bytes, since a start that would split a character moves
      // forward.
      EXPECT_LE(p.end - next.start, 160u);
    }
    // A boundary rounds down to itself; an offset inside a character would come back smaller.
    EXPECT_EQ(base::floor_char_boundary(text, p.start), p.start);
    EXPECT_EQ(base::floor_char_boundary(text, p.end), p.end);
    TokenSet expected;
    split_text_on_separators(std::string_view(text).substr(p.start, p.end - p.start), expected);
    EXPECT_EQ(m->passage_tokens(i), expected);
  }
}

TEST(ExcerptBudget, ComputedLengthEqualsTheWrittenJson) {
  const std::vector<std::vector<Excerpt>> lists = {
      {},
      {Excerpt{"id", "name.txt", "plain", 0, 5, 5}},
      {Excerpt{"a\"b", "c\\d", "quote \" back \\ nl \n tab \t ctl \x01 del \x7f é", 12345, 99999, 100000},
       Excerpt{"", "", "", 0, 0, 0}},
  };
  for (const auto& list : lists) {
    const std::string written = records::excerpts_to_json_text(list);
    EXPECT_EQ(excerpts_json_length(list), written.size()) << written;
    EXPECT_TRUE(excerpts_fit_budget(list, written.size()));
    // The budget is inclusive: the exact length fits and one byte less does not. Even the empty
    // list has a length above zero, so the subtraction cannot wrap.
    EXPECT_FALSE(excerpts_fit_budget(list, written.size() - 1));
  }
}

TEST(ExcerptWeights, InverseDocumentFrequency) {
  const std::vector<SharedMaterial> docs = {doc("a", "shared alpha"), doc("b", "shared beta"), doc("c", "gamma")};
  // The term shared is in two of three documents and weighs 1 / 2. The weights come back in the
  // order of the terms.
  EXPECT_EQ(query_term_weights({"shared", "alpha", "missing"}, docs), (std::vector<double>{0.5, 1.0, 1.0}));
}

TEST(ExcerptSelection, SmallDocumentsComeBackWhole) {
  EXPECT_TRUE(select_context_excerpts({}, "anything", 6000).empty());
  EXPECT_TRUE(select_context_excerpts({}, "anything", 1).empty());
  // The ids are out of alphabetical order on purpose: whole documents keep the input order, and
  // the empty one still gets an excerpt.
  const std::vector<SharedMaterial> docs = {doc("z", "second text"), doc("a", "first"), doc("e", "")};
  const auto out = select_context_excerpts(docs, "", 6000);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Excerpt{"z", "file.txt", "second text", 0, 11, 11}));
  EXPECT_EQ(out[1], (Excerpt{"a", "file.txt", "first", 0, 5, 5}));
  EXPECT_EQ(out[2].total_bytes, 0u);
}

TEST(ExcerptSelection, TextWithinBudgetWhoseJsonDoesNotFitIsRetrieved) {
  // 5900 bytes of quotes grow to 11800 when escaped.
  const auto out = select_context_excerpts({doc("q", std::string(5900, '"'))}, "", 6000);
  EXPECT_TRUE(excerpts_fit_budget(out, 6000));
  // Neither the query nor the quotes hold a token, so the excerpts come from the lead and the
  // spread passages.
  ASSERT_FALSE(out.empty());
  EXPECT_LT(out.front().end_byte - out.front().start_byte, 5900u);
}

TEST(ExcerptSelection, LeadAndMatchingPassages) {
  std::string text = filler(9000);
  const auto probe = doc("m", text);
  ASSERT_GT(probe->passages.size(), 8u);
  // A rare word in passage 6 only (beyond the overlap with passages 5 and 7).
  const Passage p6 = probe->passages[6];
  const std::uint64_t at = p6.start + 300;
  // Seven ASCII bytes replace seven, so the text keeps its size. The new spaces may still affect
  // where passages are cut, which is why the expected ranges come from m and not from probe.
  text.replace(at, 7, " zebra ");
  const auto m = doc("m", text);
  const auto out = select_context_excerpts({m}, "Tell me about the zebra", 6000);
  // half 3000, share 3000, lead cut = min(2760, end of passage 0).
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].start_byte, 0u);
  EXPECT_EQ(out[0].end_byte, m->passages[0].end);
  EXPECT_EQ(out[1].start_byte, m->passages[6].start);
  EXPECT_EQ(out[1].end_byte, m->passages[6].end);
  EXPECT_EQ(out[1].text, text.substr(out[1].start_byte, out[1].end_byte - out[1].start_byte));
  EXPECT_EQ(out[1].total_bytes, text.size());
}

TEST(ExcerptSelection, OverlappingCandidatesMergeWithTheLead) {
  std::string text = filler(9000);
  const auto probe = doc("m", text);
  // Offset 400 is past the 160 bytes that passage 1 can share with passage 0, so the word is in
  // passage 1 alone. That passage starts before the lead ends, and the two become one excerpt.
  text.replace(probe->passages[1].start + 400, 7, " zebra ");
  const auto m = doc("m", text);
  const auto out = select_context_excerpts({m}, "zebra", 6000);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start_byte, 0u);
  EXPECT_EQ(out[0].end_byte, m->passages[1].end);
}

TEST(ExcerptSelection, ThreeDocumentsLeadsAreCutAtTheirShare) {
  const std::vector<SharedMaterial> docs = {doc("c", filler(5000, "cat")), doc("a", filler(5000, "ant")),
                                            doc("b", filler(5000, "bee"))};
  // Only stop words and one-letter words: the fallback spread decides.
  const auto out = select_context_excerpts(docs, "is a", 6000);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(excerpts_fit_budget(out, 6000));
  // Sorted by material id then start; each lead is [0, 760).
  for (std::size_t i = 1; i < out.size(); ++i)
    EXPECT_TRUE(out[i - 1].material_id < out[i].material_id ||
                (out[i - 1].material_id == out[i].material_id && out[i - 1].start_byte < out[i].start_byte));
  for (const char* id : {"a", "b", "c"}) {
    auto it = std::find_if(out.begin(), out.end(), [&](const Excerpt& e) { return e.material_id == id; });
    ASSERT_NE(it, out.end());
    EXPECT_EQ(it->start_byte, 0u);
    // Each share is 3000 / 3 = 1000, less 240 gives 760. The end may lie further on, because a
    // spread passage starting at 0 absorbs the lead.
    EXPECT_GE(it->end_byte, 760u);
  }
}

TEST(ExcerptSelection, FallbackSpreadTakesFirstMiddleAndLastPassages) {
  const auto m = doc("m", filler(20000));
  const std::size_t n = m->passages.size();
  // A budget that holds the spread passages but not the whole text.
  const auto out = select_context_excerpts({m}, "the and", 6000);
  auto covered = [&](std::size_t index) {
    const Passage& p = m->passages[index];
    return std::any_of(out.begin(), out.end(),
                       [&](const Excerpt& e) { return e.start_byte <= p.start && e.end_byte >= p.end; });
  };
  // The spread takes quarters 0, 2 and 4 of n - 1 before 1 and 3, so these three get the budget
  // first; the other two are not checked.
  EXPECT_TRUE(covered(0));
  EXPECT_TRUE(covered((n - 1) * 2 / 4));
  EXPECT_TRUE(covered(n - 1));
  EXPECT_TRUE(excerpts_fit_budget(out, 6000));
}

TEST(ExcerptSelection, DocumentsSharingAnIdStayApart) {
  const std::vector<SharedMaterial> docs = {doc("same", filler(9000, "long")), doc("same", filler(1500, "short"))};
  const auto out = select_context_excerpts(docs, "long5 short5", 6000);
  ASSERT_FALSE(out.empty());
  for (const Excerpt& e : out) {
    EXPECT_LE(e.end_byte, e.total_bytes);
    // With equal ids only the total size tells the sources apart, so the two texts must differ in
    // length. Comparing the text then exposes a range taken from the wrong document.
    const auto& source = e.total_bytes == docs[0]->text.size() ? docs[0] : docs[1];
    EXPECT_EQ(e.text, source->text.substr(e.start_byte, e.end_byte - e.start_byte));
  }
}

TEST(ExcerptSelection, ResultInvariantsAcrossBudgets) {
  std::string multi;
  for (int i = 0; i < 300; ++i) multi += "Ключевые слова \"квота\" и данные " + std::to_string(i) + "\n";
  const std::vector<SharedMaterial> docs = {doc("r", multi, "ру.txt"), doc("f", filler(12000, "alpha")),
                                            doc("g", filler(3000, "beta"))};
  // The texts total 33190 bytes, more than the largest budget, so no round returns them whole.
  // Budgets 0 and 1 are too small even for the brackets of an empty list.
  for (std::size_t budget : {0u, 1u, 2u, 300u, 1000u, 2500u, 6000u, 20000u}) {
    const auto out = select_context_excerpts(docs, "квота alpha5 beta7 данные", budget);
    if (budget < 2) EXPECT_TRUE(out.empty());
    else EXPECT_TRUE(excerpts_fit_budget(out, budget)) << budget;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const SharedMaterial& source = *std::find_if(docs.begin(), docs.end(),
                                                   [&](const SharedMaterial& d) { return d->material_id == out[i].material_id; });
      EXPECT_EQ(out[i].text, source->text.substr(out[i].start_byte, out[i].end_byte - out[i].start_byte));
      for (std::size_t j = i + 1; j < out.size(); ++j)
        if (out[j].material_id == out[i].material_id) {
          // The comparison is strict because excerpts that only touch should have been merged as
          // well.
          EXPECT_LT(out[i].end_byte, out[j].start_byte) << "excerpts of one document overlap or touch";
        }
    }
  }
}

}  // namespace
}  // namespace tolvek::autopilot
