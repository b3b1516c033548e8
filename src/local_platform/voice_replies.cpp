/*
 * Turns a model's raw reply into the compact JSON that is kept, or fails with one shared error.
 * Each kept_ function trims the reply, takes off a single surrounding code fence and parses what
 * is left. It then builds a fresh object from the checked members, so extra members a model adds
 * are dropped. Nothing is shared between calls.
 */
#include "local_platform/voice_replies.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <optional>

#include "base/error_codes.hpp"
#include "base/text.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;

std::unexpected<std::string> invalid_ai_result() { return fail(std::string(base::kInvalidAiResult)); }

// The reply's JSON object; none when it does not parse as one.
std::optional<bj::object> json_object(std::string_view text) {
  // With an error code the parser reports broken text instead of throwing; words after the closing
  // brace also count as an error.
  boost::system::error_code ec;
  bj::value value = bj::parse(text, ec);
  if (ec || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

// Null both for an absent key and for a value that is not a string. The pointer leads into
// `object`, which must outlive it.
const bj::string* string_member(const bj::object& object, std::string_view key) {
  const bj::value* value = object.if_contains(key);
  return value ? value->if_string() : nullptr;
}

}  // namespace

std::string_view without_code_fence(std::string_view reply) {
  const std::string_view text = base::trim_white_space(reply);
  // Six characters are the least that hold two separate fences; in a shorter run of backticks the
  // opening and closing marks would overlap.
  if (!text.starts_with("```") || text.size() < 6 || !text.ends_with("```")) return text;
  const std::size_t first_line_end = text.find('\n');
  // The newline must come before the closing fence, or the length computed for the body below
  // would wrap around.
  if (first_line_end == std::string_view::npos || first_line_end > text.size() - 3) return text;
  // Only a bare fence or one naming a language ("```json") opens the block.
  const std::string_view opener = base::trim_white_space(text.substr(3, first_line_end - 3));
  for (char c : opener)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return text;
  // For "```json\n{}\n```" (14 characters, newline at 7) this takes 3 characters from position 8,
  // "{}" and its newline, which the last trim removes.
  const std::string_view body = text.substr(first_line_end + 1, text.size() - 3 - (first_line_end + 1));
  // A fence inside would make it several blocks, not one.
  if (body.find("```") != std::string_view::npos) return text;
  return base::trim_white_space(body);
}

Result<std::string> kept_detection(std::string_view reply, bool final) {
  auto object = json_object(without_code_fence(reply));
  if (!object) return invalid_ai_result();
  const bj::string* decision = string_member(*object, "decision");
  if (!decision) return invalid_ai_result();
  const bj::value* listed = object->if_contains("questions");
  // A missing or null list counts as empty; any other value that is not an array refuses the
  // reply.
  if (listed && !listed->is_null() && !listed->is_array()) return invalid_ai_result();

  bj::array questions;
  if (listed && listed->is_array()) {
    for (const bj::value& item : listed->as_array()) {
      const bj::object* question = item.if_object();
      const bj::string* title = question ? string_member(*question, "noteTitle") : nullptr;
      const bj::string* text = question ? string_member(*question, "question") : nullptr;
      // One bad item refuses the whole reply instead of being skipped, so a shortened list is
      // never kept.
      if (!title || !text || base::is_blank(*title) || base::is_blank(*text)) return invalid_ai_result();
      questions.push_back(bj::object{{"noteTitle", std::string(base::trim_white_space(*title))},
                                     {"question", std::string(base::trim_white_space(*text))}});
    }
  }
  std::string kept(*decision);
  // The decision is compared exactly: other capitals or surrounding spaces end in the error
  // branch. It must also agree with the list, so "none" with a question is refused.
  if (kept == "answer") {
    if (questions.empty()) return invalid_ai_result();
  } else if (kept == "defer" || kept == "none") {
    if (!questions.empty()) return invalid_ai_result();
    if (final) kept = "none";
  } else {
    return invalid_ai_result();
  }
  bj::object out;
  out["decision"] = kept;
  out["questions"] = std::move(questions);
  return bj::serialize(out);
}

Result<std::string> kept_answer(std::string_view reply) {
  const std::string_view whole = base::trim_white_space(reply);
  // Both views are needed: `inner` shows whether the reply is JSON, fenced or not, while `whole`
  // still has the fence for a plain answer.
  const std::string_view inner = without_code_fence(whole);
  std::string answer;
  // An opening brace commits the reply to JSON. If it then fails to parse, it is refused and not
  // shown to the user as words.
  if (inner.starts_with('{')) {
    auto object = json_object(inner);
    const bj::string* text = object ? string_member(*object, "answer") : nullptr;
    if (!text) return invalid_ai_result();
    answer = std::string(base::trim_white_space(*text));
  } else {
    // Plain words: the whole reply is the answer, a fenced block of code included.
    answer = std::string(whole);
  }
  if (base::is_blank(answer)) return invalid_ai_result();
  return bj::serialize(bj::object{{"answer", answer}});
}

Result<std::string> kept_compression(std::string_view reply, std::uint64_t through_seq) {
  auto object = json_object(without_code_fence(reply));
  // A reply that did not parse gives a null summary too, so one check below covers both cases.
  const bj::string* summary = object ? string_member(*object, "summary") : nullptr;
  if (!summary || base::is_blank(*summary)) return invalid_ai_result();
  // The mark is the request's: a model cannot move what the summary stands for.
  return bj::serialize(bj::object{{"summary", std::string(base::trim_white_space(*summary))}, {"through_seq", through_seq}});
}

}  // namespace tolvek::local_platform
