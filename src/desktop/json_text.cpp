/*
 * Parses and serializes JSON text through Boost.JSON; a syntax error comes back as a failed result
 * carrying the library's message, not as an exception.
 */
#include "desktop/json_text.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>

namespace tolvek::desktop {

Result<boost::json::value> parse_json_text(std::string_view text) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(text, ec);
  if (ec) return fail(fmt::format("invalid JSON: {}", ec.message()));
  return value;
}

std::string json_text(const boost::json::value& value) { return boost::json::serialize(value); }

}  // namespace tolvek::desktop
