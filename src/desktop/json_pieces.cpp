/*
 * Puts an answer together from its head, pieces and tail, either as whole text or as a pieced body
 * that leaves out what the page already holds. The tags listed in the page's header are parsed
 * into a set, and that set decides which pieces are replaced by null.
 */
#include "desktop/json_pieces.hpp"

#include <atomic>
#include <charconv>

#include <boost/json/value.hpp>

#include "json/writer.hpp"

namespace tolvek::desktop {

std::uint64_t new_json_piece_tag() {
  static std::atomic<std::uint64_t> last{0};
  // Tags start at 1, which leaves 0 to mean no tag. Relaxed order is enough, since only the
  // uniqueness of the number matters.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::string json_pieces_text(const JsonPieces& answer) {
  std::size_t size = answer.head.size() + answer.tail.size() + answer.pieces.size();
  for (const auto& piece : answer.pieces) size += piece.text->size();
  std::string out;
  out.reserve(size);
  out += answer.head;
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    if (i != 0) out.push_back(',');
    out += *answer.pieces[i].text;
  }
  out += answer.tail;
  return out;
}

std::unordered_set<std::uint64_t> held_json_pieces(std::string_view header) {
  std::unordered_set<std::uint64_t> held;
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    std::uint64_t tag = 0;
    auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), tag);
    // The whole item must be a nonzero number: "3, 7,x,0" gives 3 and 7.
    if (error == std::errc() && end == item.data() + item.size() && tag != 0) held.insert(tag);
  }
  return held;
}

std::string pieced_json_body(const JsonPieces& answer, const std::unordered_set<std::uint64_t>& held) {
  std::string tags;
  std::string positions;
  // An estimate for the reservation only; the text may still grow past it.
  std::size_t size = answer.head.size() + answer.tail.size() + answer.pieces.size() * 24 + 64;
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    const JsonPiece& piece = answer.pieces[i];
    if (i != 0) tags.push_back(',');
    tags += std::to_string(piece.tag);
    if (held.contains(piece.tag)) {
      // The index cannot decide the comma here, because the first held piece may come late. With
      // tags 5, 6, 7 and 6 held, the positions are [1] and the array reads first, null, third.
      if (!positions.empty()) positions.push_back(',');
      positions += std::to_string(i);
    } else {
      size += piece.text->size();
    }
  }
  std::string out;
  out.reserve(size);
  out += "{\"key\":";
  out += json::serialize(boost::json::value(answer.key));
  out += ",\"tags\":[" + tags + "],\"held\":[" + positions + "],\"value\":";
  out += answer.head;
  for (std::size_t i = 0; i < answer.pieces.size(); ++i) {
    if (i != 0) out.push_back(',');
    const JsonPiece& piece = answer.pieces[i];
    if (held.contains(piece.tag)) out += "null";
    else out += *piece.text;
  }
  out += answer.tail;
  out += '}';
  return out;
}

}  // namespace tolvek::desktop
