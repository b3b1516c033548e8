// The selection compared with a plain rendering of its rules: a copy of the list and a real JSON
// serialisation per fit test, token sets as sets of texts. The production code computes lengths
// instead of writing them and scores through per-token passage lists; both must give the same lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "autopilot/context_pieces/excerpts.hpp"

namespace tolvek::autopilot {
namespace {

using records::Excerpt;

// The budget counts bytes of the finished JSON, so escapes and field names use it up too. An empty
// list still costs the two bytes of its brackets.
bool fits(const std::vector<Excerpt>& list, std::size_t budget) {
  return records::excerpts_to_json_text(list).size() <= budget;
}

std::vector<Excerpt> reference_select(const std::vector<SharedMaterial>& docs, std::string_view query,
                                      std::size_t budget) {
  // Raw text size is a cheap first test for returning each document whole, in input order.
  // Escaping and field names can still push the JSON over the budget, so the list is checked again
  // and, if too long, passages are picked instead.
  std::uint64_t total = 0;
  for (const auto& d : docs) total += d->text.size();
  if (total <= budget) {
    std::vector<Excerpt> whole;
    for (const auto& d : docs) whole.push_back(cut_excerpt(*d, 0, d->text.size()));
    if (fits(whole, budget)) return whole;
  }
  static const std::vector<std::string> stop = {"the", "and", "for", "with", "this", "that", "you", "your",
                                                "about", "tell", "me", "my", "is", "are", "of", "in",
                                                "to", "do", "how", "what", "yourself"};
  TokenSet qset;
  split_text_on_separators(query, qset);
  std::vector<std::string> q;
  for (const auto& t : qset)
    if (std::find(stop.begin(), stop.end(), t) == stop.end()) q.push_back(t);
  // Floating-point sums depend on the order of addition; sorted terms give passages with the same
  // matches exactly the same score.
  std::sort(q.begin(), q.end());
  std::vector<double> weights;
  for (const auto& t : q) {
    // Counts documents, not passages: the inner loop stops at the first passage with the term. A
    // term in two documents weighs 0.5; one found nowhere gets 1.0, which avoids a division by
    // zero and adds to no score.
    std::size_t df = 0;
    for (const auto& d : docs) {
      bool found = false;
      for (std::size_t p = 0; p < d->passages.size() && !found; ++p) found = d->passage_tokens(p).contains(t);
      df += found ? 1 : 0;
    }
    weights.push_back(df == 0 ? 1.0 : 1.0 / static_cast<double>(df));
  }
  struct Cand {
    double score;
    std::size_t doc, passage;
  };
  std::vector<Cand> cands;
  for (std::size_t d = 0; d < docs.size(); ++d)
    for (std::size_t p = 0; p < docs[d]->passages.size(); ++p) {
      const TokenSet tokens = docs[d]->passage_tokens(p);
      double score = 0.0;
      for (std::size_t i = 0; i < q.size(); ++i)
        if (tokens.contains(q[i])) score += weights[i];
      if (score > 0) cands.push_back({score, d, p});
    }
  // Equal scores keep document and passage order. If nothing matched, passages are spread over
  // each document: with nine of them, (9 - 1) * f / 4 gives 0, 4, 8, 2, 6, and each document has
  // its turn at one fraction before the next begins.
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
  if (cands.empty())
    for (std::size_t f : {0u, 2u, 4u, 1u, 3u})
      for (std::size_t d = 0; d < docs.size(); ++d)
        if (const std::size_t n = docs[d]->passages.size(); n > 0) cands.push_back({0.0, d, (n - 1) * f / 4});
  std::vector<Excerpt> result;
  const std::size_t half = budget / 2;
  const std::size_t share = half / std::max<std::size_t>(docs.size(), 1);
  for (const auto& d : docs) {
    if (d->passages.empty()) continue;
    // The values are unsigned, so a share below 240 must become 0 instead of wrapping round. One
    // document at budget 500 has a share of 250 and a lead of at most 10 bytes; two have 125 each
    // and get no lead.
    std::size_t cut = share < 240 ? 0 : share - 240;
    cut = std::min<std::size_t>(cut, d->passages.front().end);
    while (cut > 0 && (static_cast<unsigned char>(d->text[cut]) & 0xC0) == 0x80) --cut;
    if (cut == 0) continue;
    result.push_back(cut_excerpt(*d, 0, cut));
    if (!fits(result, half)) result.pop_back();
  }
  for (const Cand& c : cands) {
    const auto& doc = *docs[c.doc];
    // Excerpts of the same document that overlap or merely touch the candidate are absorbed: a
    // lead [0, 760) and a passage [600, 1624) become [0, 1624). The match is on material_id alone,
    // so ids must be unique.
    std::uint64_t s = doc.passages[c.passage].start, e = doc.passages[c.passage].end;
    std::vector<Excerpt> copy;
    for (const Excerpt& x : result) {
      if (x.material_id == doc.material_id && x.start_byte <= e && x.end_byte >= s) {
        s = std::min(s, x.start_byte);
        e = std::max(e, x.end_byte);
        continue;
      }
      copy.push_back(x);
    }
    copy.push_back(cut_excerpt(doc, s, e));
    // A candidate that does not fit leaves the result as it was, and later, possibly shorter ones
    // are still tried.
    if (fits(copy, budget)) result = std::move(copy);
  }
  std::stable_sort(result.begin(), result.end(), [](const Excerpt& a, const Excerpt& b) {
    if (a.material_id != b.material_id) return a.material_id < b.material_id;
    return a.start_byte < b.start_byte;
  });
  return result;
}

std::string random_text(std::mt19937& random, std::size_t bytes) {
  static const std::vector<std::string> pieces = {"alpha", "beta", "gamma", "Delta", "ÉPSILON", "ζήτα", "ключ",
                                                  "中文", "q\"uote", "back\\slash", "tab\there", "ctl\x01x",
                                                  "42", "x", "is", "the", "rare" , "zebra", "ℕ", "éé"};
  static const std::vector<std::string> gaps = {" ", "  ", "\n", ", ", ". ", "\u00a0", "\u3000", "-"};
  std::string text;
  while (text.size() < bytes) {
    text += pieces[random() % pieces.size()];
    text += gaps[random() % gaps.size()];
  }
  return text;
}

TEST(ExcerptReference, SameListsAsThePlainRendering) {
  // The fixed seed makes a failing round repeat exactly.
  std::mt19937 random(20261216);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = random() % 4;
    std::vector<SharedMaterial> docs;
    for (std::size_t i = 0; i < count; ++i) {
      // Unique ids in any order.
      const std::string id = std::string(1, static_cast<char>('a' + random() % 3)) + std::to_string(i);
      docs.push_back(build_material_index(id, "name \"" + std::to_string(i) + "\".txt",
                                          random_text(random, random() % 9000)));
    }
    const std::string query = random_text(random, random() % 60);
    // Budget 0 cannot hold even an empty list and 2 holds nothing more; the larger ones reach
    // leads, merging and, for small documents, whole texts.
    for (std::size_t budget : {std::size_t{0}, std::size_t{2}, std::size_t{500}, std::size_t{1700},
                               std::size_t{6000}, std::size_t{9000}}) {
      const auto expected = reference_select(docs, query, budget);
      const auto actual = select_context_excerpts(docs, query, budget);
      ASSERT_EQ(actual, expected) << "round " << round << " budget " << budget << " query " << query;
    }
  }
}

}  // namespace
}  // namespace tolvek::autopilot
