/*
 * Indexes documents by passage and picks the excerpts that best match a query within a budget
 * counted in JSON bytes. build_material_index cuts a text into overlapping passages, lists for
 * each token the passages that hold it, and records escaping totals at the passage boundaries.
 * select_context_excerpts scores passages through those lists and merges neighbours, using the
 * totals to price a range without building its JSON. The price must match what the JSON writer
 * produces, or the budget check is wrong. Offsets are bytes and cuts fall on character boundaries.
 */
#include "autopilot/context_pieces/excerpts.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tolvek::autopilot {
namespace {

// Sizes in bytes. An unbroken ASCII text of 3000 bytes gives the passages 0-1024, 864-1888,
// 1728-2752 and 2592-3000, each starting 160 bytes before the previous end.
constexpr std::uint64_t kPassageMaxBytes = 1024;
// The least distance from a passage's start at which a whitespace cut is taken. It is well above
// the overlap, so a passage cut early still moves the next start forward.
constexpr std::uint64_t kPassageMinCut = 513;
constexpr std::uint64_t kPassageOverlap = 160;
// Bytes held back from each document's share of the opening excerpts, as room for the object
// around the text.
constexpr std::uint64_t kLeadReserve = 240;

constexpr std::array<std::string_view, 21> kStopWords = {
    "the", "and", "for", "with", "this", "that", "you", "your", "about", "tell", "me",
    "my",  "is",  "are", "of",   "in",   "to",   "do",  "how",  "what",  "yourself"};

// Extra bytes that writing the byte inside a JSON string adds.
constexpr std::uint64_t escape_extra(unsigned char c) {
  if (c == '"' || c == '\\') return 1;
  if (c >= 0x20) return 0;
  switch (c) {
    case '\b': case '\t': case '\n': case '\f': case '\r': return 1;
    default: return 5;
  }
}

std::uint64_t escape_extra_of(std::string_view text) {
  std::uint64_t extra = 0;
  for (unsigned char c : text) extra += escape_extra(c);
  return extra;
}

// The raw bytes, two quotes and the escapes: a"b is 3 + 2 + 1 = 6 bytes.
std::uint64_t json_string_length(std::string_view text) { return text.size() + 2 + escape_extra_of(text); }

std::uint64_t decimal_digits(std::uint64_t value) {
  std::uint64_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// The excerpt object without its three strings (quotes included) and its three numbers.
std::uint64_t excerpt_fixed_length() {
  static const std::uint64_t fixed = [] {
    const std::vector<records::Excerpt> one(1);
    // Measures a list with one default excerpt, then takes off the two brackets, one digit for
    // each of the three zero numbers and two quotes for each of the three strings. Measuring the
    // real writer keeps this right if a member name changes.
    return static_cast<std::uint64_t>(records::excerpts_to_json_text(one).size()) - 2 - 3 - 6;
  }();
  return fixed;
}

// Calls `visit(token)` for each alphanumeric run of at least two characters, lower-cased.
template <typename Visit>
void for_each_token(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  std::size_t run_start = 0;
  std::size_t run_chars = 0;
  auto finish = [&](std::size_t run_end) {
    // Counts characters, not bytes: a lone "é" takes two bytes but is still dropped. "C++ 20"
    // yields only "20".
    if (run_chars >= 2) {
      const std::string_view run = text.substr(run_start, run_end - run_start);
      bool ascii_lower = true;
      for (unsigned char c : run)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) {
          ascii_lower = false;
          break;
        }
      if (ascii_lower) {
        visit(run);
      } else {
        const std::string lowered = base::to_lower(run);
        // The token view dies with `lowered` when the visit returns, so a visitor must copy what
        // it keeps.
        visit(std::string_view(lowered));
      }
    }
    run_chars = 0;
  };
  while (pos < text.size()) {
    const std::size_t at = pos;
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    bool alnum = false;
    if (byte < 0x80) {
      ++pos;
      alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    } else {
      // Moves `pos` past the whole character; `at` still marks its first byte, so a run ends just
      // before its separator.
      const char32_t c = base::next_scalar_lossy(text, pos);
      alnum = base::is_alphanumeric(c);
    }
    if (alnum) {
      if (run_chars == 0) run_start = at;
      ++run_chars;
    } else if (run_chars > 0) {
      finish(at);
    }
  }
  if (run_chars > 0) finish(text.size());
}

// Offset of the whitespace character to cut at within [start, end), scanning backwards, or none.
std::uint64_t whitespace_cut(std::string_view text, std::uint64_t start, std::uint64_t end) {
  std::uint64_t pos = end;
  while (pos > start) {
    std::uint64_t char_start = pos - 1;
    while (char_start > start && (static_cast<unsigned char>(text[char_start]) & 0xC0) == 0x80) --char_start;
    // Too close to the start: gives up and cuts at the original end, even inside a word. For a
    // passage from 0 to 1024, a space at 1000 gives 1000, but if the last space is at 400 the cut
    // stays at 1024.
    if (char_start - start < kPassageMinCut) return end;
    std::size_t read = char_start;
    const char32_t c = base::next_scalar_lossy(text, read);
    if (base::is_white_space(c)) return char_start;
    pos = char_start;
  }
  return end;
}

// A chosen byte range. The pointer borrows from the caller's documents, and `json_length` is the
// price of its object without the separating comma.
struct WorkItem {
  const IndexedMaterial* document;
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t json_length;
};

// Escaping extra before `offset`, from the nearest recorded passage boundary at or before it.
std::uint64_t escape_before(const IndexedMaterial& doc, std::uint64_t offset) {
  if (offset == 0 || doc.passages.empty()) return escape_extra_of(std::string_view(doc.text).substr(0, offset));
  // Passages are ordered by start (and by end); find the last one starting at or before offset.
  const auto it = std::upper_bound(doc.passages.begin(), doc.passages.end(), offset,
                                   [](std::uint64_t value, const Passage& p) { return value < p.start; });
  if (it == doc.passages.begin()) return escape_extra_of(std::string_view(doc.text).substr(0, offset));
  const Passage& p = *std::prev(it);
  if (p.end <= offset) {
    return p.escape_before_end + escape_extra_of(std::string_view(doc.text).substr(p.end, offset - p.end));
  }
  // The offset lies inside this passage, so at most one passage is scanned again instead of the
  // whole text before it.
  return p.escape_before_start + escape_extra_of(std::string_view(doc.text).substr(p.start, offset - p.start));
}

std::uint64_t excerpt_length(const IndexedMaterial& doc, std::uint64_t start, std::uint64_t end) {
  // The exact JSON size of the range's object. The escapes inside it are the difference of two
  // running totals, and the lone 2 is the quotes around the text.
  return excerpt_fixed_length() + json_string_length(doc.material_id) + json_string_length(doc.file_name) +
         decimal_digits(start) + decimal_digits(end) + decimal_digits(doc.text.size()) + 2 + (end - start) +
         escape_before(doc, end) - escape_before(doc, start);
}

// Two brackets plus a comma between neighbours: two objects of 100 bytes give 2 + 200 + 1 = 203,
// and an empty list is 2.
std::uint64_t list_length(std::uint64_t sum, std::size_t count) { return count == 0 ? 2 : 2 + sum + (count - 1); }

// Indexes into the caller's documents and into that document's passages.
struct Candidate {
  double score;
  std::size_t document;
  std::size_t passage;
};

}  // namespace

// Rebuilds one passage's tokens from the lists by testing each token of the document. The binary
// search relies on the lists being in ascending order.
TokenSet IndexedMaterial::passage_tokens(std::size_t index) const {
  TokenSet out;
  for (std::size_t id = 0; id < postings.size(); ++id)
    if (std::binary_search(postings[id].begin(), postings[id].end(), static_cast<std::uint32_t>(index)))
      out.insert(tokens[id]);
  return out;
}

void split_text_on_separators(std::string_view text, TokenSet& tokens) {
  for_each_token(text, [&](std::string_view token) { tokens.emplace(token); });
}

std::shared_ptr<IndexedMaterial> build_material_index(std::string material_id, std::string file_name,
                                                      std::string text) {
  auto doc = std::make_shared<IndexedMaterial>();
  doc->material_id = std::move(material_id);
  doc->file_name = std::move(file_name);
  doc->text = std::move(text);
  // The view must be taken after the text has moved into its final place.
  const std::string_view body = doc->text;
  const std::uint64_t len = body.size();
  std::uint64_t start = 0;
  // The length never changes, so this only keeps an empty text from getting a passage; the loop
  // ends at the break.
  while (len > 0) {
    std::uint64_t end = base::floor_char_boundary(body, std::min(start + kPassageMaxBytes, len));
    if (end < len) end = whitespace_cut(body, start, end);
    Passage passage;
    passage.start = start;
    passage.end = end;
    const auto index = static_cast<std::uint32_t>(doc->passages.size());
    for_each_token(body.substr(start, end - start), [&](std::string_view token) {
      // The next free id is the current token count, so `tokens` and `postings` must grow together
      // for an id to fit both.
      auto [it, inserted] = doc->token_ids.try_emplace(std::string(token), static_cast<std::uint32_t>(doc->tokens.size()));
      if (inserted) {
        doc->tokens.push_back(it->first);
        doc->postings.emplace_back();
      }
      // Passages are indexed in order, so a repeat within this passage is the list's last entry.
      std::vector<std::uint32_t>& list = doc->postings[it->second];
      if (list.empty() || list.back() != index) list.push_back(index);
    });
    doc->passages.push_back(passage);
    if (end == len) break;
    // Steps back for the overlap, but at least one byte past the old start, so the loop always
    // advances. Rounding up keeps the start off the middle of a character.
    start = base::ceil_char_boundary(body, std::max(end > kPassageOverlap ? end - kPassageOverlap : 0, start + 1));
  }
  // Escaping extras at every boundary: starts and ends each grow, so two cursors walk the text once.
  std::uint64_t at_start = 0, start_pos = 0, at_end = 0, end_pos = 0;
  for (Passage& p : doc->passages) {
    at_start += escape_extra_of(body.substr(start_pos, p.start - start_pos));
    start_pos = p.start;
    p.escape_before_start = at_start;
    at_end += escape_extra_of(body.substr(end_pos, p.end - end_pos));
    end_pos = p.end;
    p.escape_before_end = at_end;
  }
  return doc;
}

// Copies the range out of the document. Both offsets must be character boundaries with start <=
// end, or the text would be cut inside a character.
records::Excerpt cut_excerpt(const IndexedMaterial& document, std::uint64_t start, std::uint64_t end) {
  records::Excerpt excerpt;
  excerpt.material_id = document.material_id;
  excerpt.file_name = document.file_name;
  excerpt.start_byte = start;
  excerpt.end_byte = end;
  excerpt.total_bytes = document.text.size();
  excerpt.text.assign(std::string_view(document.text).substr(start, end - start));
  return excerpt;
}

// The same sum as excerpt_length, taken from finished excerpts; the two must change together.
std::uint64_t excerpts_json_length(const std::vector<records::Excerpt>& excerpts) {
  std::uint64_t sum = 0;
  for (const records::Excerpt& e : excerpts)
    sum += excerpt_fixed_length() + json_string_length(e.material_id) + json_string_length(e.file_name) +
           decimal_digits(e.start_byte) + decimal_digits(e.end_byte) + decimal_digits(e.total_bytes) +
           json_string_length(e.text);
  return list_length(sum, excerpts.size());
}

bool excerpts_fit_budget(const std::vector<records::Excerpt>& excerpts, std::size_t budget) {
  return excerpts_json_length(excerpts) <= budget;
}

std::vector<double> query_term_weights(const std::vector<std::string>& query_tokens,
                                       const std::vector<SharedMaterial>& documents) {
  std::vector<double> weights;
  weights.reserve(query_tokens.size());
  for (const std::string& token : query_tokens) {
    std::size_t df = 0;
    for (const SharedMaterial& doc : documents)
      if (doc->token_ids.contains(token)) ++df;
    // A token found in four documents weighs 0.25, one found in a single document 1. A token found
    // in none gets 1 to avoid dividing by zero, and it matches no passage anyway.
    weights.push_back(df == 0 ? 1.0 : 1.0 / static_cast<double>(df));
  }
  return weights;
}

std::vector<records::Excerpt> select_context_excerpts(const std::vector<SharedMaterial>& documents,
                                                      std::string_view query, std::size_t budget,
                                                      ExcerptSelectionStats* stats) {
  // 1. Whole documents when they fit.
  std::uint64_t total_text = 0;
  for (const SharedMaterial& doc : documents) total_text += doc->text.size();
  if (total_text <= budget) {
    std::vector<records::Excerpt> whole;
    whole.reserve(documents.size());
    for (const SharedMaterial& doc : documents) whole.push_back(cut_excerpt(*doc, 0, doc->text.size()));
    // Text that fits may still fail here, since ids, names and escapes count too. This path keeps
    // the caller's order and includes empty documents.
    if (excerpts_fit_budget(whole, budget)) return whole;
  }

  // 2. Query tokens without stop words, in a fixed order.
  TokenSet query_set;
  split_text_on_separators(query, query_set);
  std::vector<std::string> query_tokens;
  for (const std::string& token : query_set)
    if (std::find(kStopWords.begin(), kStopWords.end(), token) == kStopWords.end()) query_tokens.push_back(token);
  // The sums are floating-point and depend on the order of addition, so sorting makes equal
  // queries score equally whatever order the set yields.
  std::sort(query_tokens.begin(), query_tokens.end());
  const std::vector<double> weights = query_term_weights(query_tokens, documents);

  // 3. Candidates with a positive score, best first. Each passage's score is summed in query-token
  // order, as if its token set were tested for each query token in turn.
  std::vector<Candidate> candidates;
  std::vector<double> scores;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const IndexedMaterial& doc = *documents[d];
    scores.assign(doc.passages.size(), 0.0);
    bool any = false;
    for (std::size_t q = 0; q < query_tokens.size(); ++q) {
      const auto it = doc.token_ids.find(query_tokens[q]);
      if (it == doc.token_ids.end()) continue;
      any = true;
      // A passage is listed once per token, so repeats within it add nothing. With weights 1 and
      // 0.5, a passage holding both tokens scores 1.5.
      for (std::uint32_t p : doc.postings[it->second]) scores[p] += weights[q];
    }
    if (!any) continue;
    for (std::size_t p = 0; p < scores.size(); ++p)
      if (scores[p] > 0.0) candidates.push_back({scores[p], d, p});
  }
  // Stable, so equal scores keep document order and then passage order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

  // 4. No match at all: first, middle, last and quarter passages of each document.
  if (candidates.empty()) {
    // The outer loop runs over positions, so each document offers its first passage before one
    // offers its middle. Nine passages give 0, 4, 8, 2, 6; a single passage is offered five times,
    // which the merging below absorbs.
    for (std::size_t factor : {0u, 2u, 4u, 1u, 3u})
      for (std::size_t d = 0; d < documents.size(); ++d) {
        const std::size_t n = documents[d]->passages.size();
        if (n > 0) candidates.push_back({0.0, d, (n - 1) * factor / 4});
      }
  }

  // Not written when whole documents were returned above. The count includes repeated fallback
  // passages.
  if (stats != nullptr) stats->candidates = candidates.size();

  // 5. The start of each document, within half the budget.
  std::vector<WorkItem> result;
  std::uint64_t result_sum = 0;
  const std::uint64_t half = budget / 2;
  const std::uint64_t share = half / std::max<std::size_t>(documents.size(), 1);
  for (const SharedMaterial& shared : documents) {
    const IndexedMaterial& doc = *shared;
    if (doc.passages.empty()) continue;
    // With a budget of 6000 and three documents, half is 3000, a share 1000 and the cut 760. With
    // thirteen the share is 230, below the reserve, and no openings are taken; the test also keeps
    // the unsigned subtraction from wrapping.
    std::uint64_t cut = share < kLeadReserve ? 0 : share - kLeadReserve;
    cut = base::floor_char_boundary(doc.text, std::min(cut, doc.passages.front().end));
    if (cut == 0) continue;
    const std::uint64_t length = excerpt_length(doc, 0, cut);
    // Openings may fill only half, which leaves the rest to the scored passages. One that does not
    // fit is passed over, and a later, shorter one may still go in.
    if (list_length(result_sum + length, result.size() + 1) <= half) {
      result.push_back({&doc, 0, cut, length});
      result_sum += length;
    }
  }

  // 6. Every candidate, merged with the excerpts of its document that it overlaps or touches, when
  // the grown list still fits.
  std::vector<std::size_t> merged;
  for (const Candidate& candidate : candidates) {
    const IndexedMaterial& doc = *documents[candidate.document];
    std::uint64_t s = doc.passages[candidate.passage].start;
    std::uint64_t e = doc.passages[candidate.passage].end;
    merged.clear();
    std::uint64_t removed = 0;
    for (std::size_t i = 0; i < result.size(); ++i) {
      const WorkItem& item = result[i];
      // Excerpts merge by material id; two different documents under one id (never produced by a
      // context, whose ids are unique) are kept apart so that a range never leaves its own text.
      if (item.document != &doc) continue;
      // Touching ranges count too. An opening 0-760 and a passage 0-1024 become 0-1024, and the
      // passage 864-1888 then extends it to 0-1888. With each document listed once, kept ranges of
      // a document stay apart, so widening over one cannot reach another already passed.
      if (item.start <= e && item.end >= s) {
        s = std::min(s, item.start);
        e = std::max(e, item.end);
        merged.push_back(i);
        removed += item.json_length;
      }
    }
    // Prices the joined range afresh: shared bytes and the dropped objects' wrapping are no longer
    // paid for twice.
    const std::uint64_t length = excerpt_length(doc, s, e);
    const std::size_t count = result.size() - merged.size() + 1;
    // Skips only this candidate and changes nothing; a lower-scored one that costs less may still
    // fit.
    if (list_length(result_sum - removed + length, count) > budget) continue;
    // Erases from the highest index down, so the remaining indexes stay valid.
    for (auto it = merged.rbegin(); it != merged.rend(); ++it)
      result.erase(result.begin() + static_cast<std::ptrdiff_t>(*it));
    result.push_back({&doc, s, e, length});
    result_sum = result_sum - removed + length;
  }

  // 7. By material id, then by start.
  std::stable_sort(result.begin(), result.end(), [](const WorkItem& a, const WorkItem& b) {
    if (a.document->material_id != b.document->material_id) return a.document->material_id < b.document->material_id;
    return a.start < b.start;
  });
  std::vector<records::Excerpt> out;
  out.reserve(result.size());
  for (const WorkItem& item : result) out.push_back(cut_excerpt(*item.document, item.start, item.end));
  return out;
}

}  // namespace tolvek::autopilot
