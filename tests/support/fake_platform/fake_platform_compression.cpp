/*
 * Answers a context_compression request with a made-up summary: it checks the kind, takes the turn
 * range out of "audio" and writes both into a JSON text, keeping no state between calls.
 */
#include "support/fake_platform/fake_platform_compression.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace tolvek::test {

std::optional<std::string> compression_result_for(const boost::json::object& request) {
  const boost::json::value* kind = request.if_contains("kind");
  if (!kind || !kind->is_string() || kind->get_string() != "context_compression") return std::nullopt;
  const boost::json::value* audio = request.if_contains("audio");
  const boost::json::object* range = audio ? audio->if_object() : nullptr;
  const boost::json::value* after = range ? range->if_contains("after_seq") : nullptr;
  const boost::json::value* through = range ? range->if_contains("through_seq") : nullptr;
  // A missing or non-object "audio" leaves both pointers null and ends here too.
  if (!after || !through || !after->is_number() || !through->is_number()) return std::nullopt;
  // to_number throws for a negative or fractional number, so the range has to be given in whole
  // turns.
  const auto first = after->to_number<std::uint64_t>() + 1;
  const auto last = through->to_number<std::uint64_t>();
  return boost::json::serialize(boost::json::object{{"summary", fmt::format("Turns {} to {} in short.", first, last)},
                                                    {"through_seq", last}});
}

}  // namespace tolvek::test
