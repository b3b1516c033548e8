#pragma once
// A JSON answer whose largest part is an array of pieces its maker keeps between answers (the
// sessions of a state): each piece is the compact text of one element, with a tag that no other
// text of this process carries. A page that holds the parsed piece of a tag from an earlier answer
// need not be sent its text again: the pieced body names it instead, and the page's bridge puts the
// answer together with the very value it holds. Every other receiver gets the whole text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tolvek::desktop {

struct JsonPiece {
  std::uint64_t tag = 0;
  std::shared_ptr<const std::string> text;
};

// The answer's text is `head`, the pieces' texts joined by commas, then `tail`; the pieces are the
// elements of the array that the top-level member `key` holds.
struct JsonPieces {
  std::string key;
  std::string head;
  std::vector<JsonPiece> pieces;
  std::string tail;
};

// A tag for a new piece.
std::uint64_t new_json_piece_tag();

// The whole answer as one text.
std::string json_pieces_text(const JsonPieces& answer);

// The content type of a pieced body, and the request header in which a page lists the tags of the
// pieces it holds (decimal, separated by commas).
inline constexpr std::string_view kPiecedJsonType = "application/vnd.tolvek.pieced+json";
inline constexpr std::string_view kHeldPiecesHeader = "tolvek-held-pieces";

// The tags a page says it holds; what is not a tag is left out.
std::unordered_set<std::uint64_t> held_json_pieces(std::string_view header);

// The pieced body for a page that holds `held`: {"key":K,"tags":[the tag of every piece, in order],
// "held":[the positions of the pieces left out],"value":V}, where V is the answer with null in place
// of each piece left out.
std::string pieced_json_body(const JsonPieces& answer, const std::unordered_set<std::uint64_t>& held);

}  // namespace tolvek::desktop
