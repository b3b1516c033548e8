#pragma once
// Excerpts of context documents for one request: each document is cut once into overlapping
// passages with their token sets, and a request picks the passages that share the most (rare)
// words with its query, merged and ordered, within a byte budget on the JSON text of the list.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "records/capture_payloads.hpp"

namespace tolvek::autopilot {

// Every caller sends this many bytes of excerpt JSON at most.
inline constexpr std::size_t kExcerptBudgetBytes = 6000;

using TokenSet = std::unordered_set<std::string>;

struct Passage {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  // Extra bytes that JSON escaping adds to the text before `start` and before `end`.
  std::uint64_t escape_before_start = 0;
  std::uint64_t escape_before_end = 0;
};

// A document prepared for retrieval; immutable once built and shared between requests.
struct IndexedMaterial {
  std::string material_id;
  std::string file_name;
  std::string text;  // valid UTF-8; all offsets are byte offsets into it
  std::vector<Passage> passages;
  // The distinct tokens of the document by id, and for each id the passages whose token set holds
  // it (ascending passage indices): scoring walks only the passages of the query's tokens.
  std::vector<std::string> tokens;
  std::unordered_map<std::string, std::uint32_t> token_ids;
  std::vector<std::vector<std::uint32_t>> postings;

  // The token set of passage `index`, as texts (for tests and diagnostics; walks every token).
  TokenSet passage_tokens(std::size_t index) const;
};

using SharedMaterial = std::shared_ptr<const IndexedMaterial>;

// Cuts the text into passages of at most 1024 bytes, preferring a cut at white space after the
// first 512 bytes, each overlapping the previous by up to 160 bytes. An empty text has none.
std::shared_ptr<IndexedMaterial> build_material_index(std::string material_id, std::string file_name,
                                                      std::string text);

// Adds the lower-cased alphanumeric runs of at least two characters of `text` to `tokens`.
void split_text_on_separators(std::string_view text, TokenSet& tokens);

// The excerpt of [start, end) of the document; both on character boundaries, start <= end <= size.
records::Excerpt cut_excerpt(const IndexedMaterial& document, std::uint64_t start, std::uint64_t end);

// The byte length of the compact JSON text of the list, computed without writing it.
std::uint64_t excerpts_json_length(const std::vector<records::Excerpt>& excerpts);
bool excerpts_fit_budget(const std::vector<records::Excerpt>& excerpts, std::size_t budget);

// The weight of each query token over these documents: 1 / (documents holding it), 1 when none.
std::vector<double> query_term_weights(const std::vector<std::string>& query_tokens,
                                       const std::vector<SharedMaterial>& documents);

// What one selection did, for measurements.
struct ExcerptSelectionStats {
  std::size_t candidates = 0;
};

// The excerpts of the documents for `query` whose list JSON fits `budget`, sorted by material id
// and start. Never fails; an empty list when nothing fits.
std::vector<records::Excerpt> select_context_excerpts(const std::vector<SharedMaterial>& documents,
                                                      std::string_view query, std::size_t budget,
                                                      ExcerptSelectionStats* stats = nullptr);

}  // namespace tolvek::autopilot
