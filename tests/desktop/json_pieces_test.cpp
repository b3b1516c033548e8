// Answers in pieces: the whole text, the body for a page that holds some pieces (put together again
// as the page does, it is the whole answer), the held-pieces header, and the replies that take them.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>

#include "desktop/command.hpp"
#include "desktop/json_pieces.hpp"

namespace {

using namespace tolvek::desktop;
namespace bj = boost::json;

JsonPiece piece(std::string text) { return {new_json_piece_tag(), std::make_shared<const std::string>(std::move(text))}; }

JsonPieces answer_of(std::vector<JsonPiece> pieces) {
  return {"sessions", R"({"activeSessionId":"b","sessions":[)", std::move(pieces), R"(],"seededSessionIds":["x"]})"};
}

// What the page's bridge does with a pieced body: the held values go back in their places.
bj::value assemble(const std::string& body, const std::map<std::uint64_t, bj::value>& held) {
  bj::object parsed = bj::parse(body).as_object();
  bj::array& list = parsed.at("value").as_object().at(parsed.at("key").as_string()).as_array();
  const bj::array& tags = parsed.at("tags").as_array();
  EXPECT_EQ(tags.size(), list.size());
  for (const auto& position : parsed.at("held").as_array()) {
    const auto at = static_cast<std::size_t>(position.as_int64());
    EXPECT_TRUE(list[at].is_null());
    list[at] = held.at(tags[at].to_number<std::uint64_t>());
  }
  return parsed.at("value");
}

TEST(JsonPieces, APiecedBodyPutTogetherIsTheWholeAnswerWhateverThePageHolds) {
  std::vector<JsonPiece> pieces = {piece(R"({"id":"a","text":"null"})"), piece(R"({"id":"b","text":"\"x\"]"})"),
                                   piece(R"({"id":"c"})")};
  const JsonPieces answer = answer_of(pieces);
  const std::string whole = json_pieces_text(answer);
  EXPECT_EQ(whole, R"({"activeSessionId":"b","sessions":[{"id":"a","text":"null"},{"id":"b","text":"\"x\"]"},)"
                   R"({"id":"c"}],"seededSessionIds":["x"]})");
  std::map<std::uint64_t, bj::value> all;
  for (const auto& p : pieces) all[p.tag] = bj::parse(*p.text);
  const std::vector<std::vector<std::size_t>> holdings = {{}, {0}, {1, 2}, {0, 1, 2}};
  for (const auto& holding : holdings) {
    std::unordered_set<std::uint64_t> held = {new_json_piece_tag()};  // a tag of no piece here
    std::map<std::uint64_t, bj::value> values;
    for (std::size_t i : holding) {
      held.insert(pieces[i].tag);
      values[pieces[i].tag] = all[pieces[i].tag];
    }
    const std::string body = pieced_json_body(answer, held);
    EXPECT_EQ(assemble(body, values), bj::parse(whole)) << body;
    const auto positions = bj::parse(body).at("held").as_array();
    EXPECT_EQ(positions.size(), holding.size()) << body;
    // What the page holds is not sent again.
    for (std::size_t i : holding) EXPECT_EQ(body.find(*pieces[i].text), std::string::npos) << body;
  }
  const JsonPieces none = answer_of({});
  EXPECT_EQ(assemble(pieced_json_body(none, {}), {}), bj::parse(json_pieces_text(none)));
}

TEST(JsonPieces, TheHeldHeaderKeepsOnlyTags) {
  EXPECT_EQ(held_json_pieces("1,2, 3 ,x,,0,-4,5x,18446744073709551616,7"),
            (std::unordered_set<std::uint64_t>{1, 2, 3, 7}));
  EXPECT_TRUE(held_json_pieces("").empty());
  EXPECT_NE(new_json_piece_tag(), new_json_piece_tag());
}

TEST(JsonPieces, ARepliesPiecesReachItsPiecesSinkOrItsSinkAsTheWholeText) {
  const JsonPieces answer = answer_of({piece(R"({"id":"a"})")});
  std::vector<std::string> texts;
  std::vector<JsonPieces> pieced;
  {
    CommandReply plain(CommandReply::JsonSink([&](bool ok, std::string body) {
      EXPECT_TRUE(ok);
      texts.push_back(std::move(body));
    }));
    plain.succeed_json_pieces(answer);
    plain.succeed_json_text("second");
    CommandReply both([&](bool, std::string body, ReplyForm) { texts.push_back(std::move(body)); },
                      [&](JsonPieces p) { pieced.push_back(std::move(p)); });
    both.succeed_json_pieces(answer);
    both.fail("late");
  }
  EXPECT_EQ(texts, std::vector<std::string>{json_pieces_text(answer)});
  ASSERT_EQ(pieced.size(), 1u);
  EXPECT_EQ(pieced[0].pieces[0].text, answer.pieces[0].text);  // the same text, not a copy
}

}  // namespace
