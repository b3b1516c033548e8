#pragma once
// Pieces the local backend's JSON answers share: the refusal of a request body that does not read,
// and an error answer naming its code.

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error_codes.hpp"
#include "base/result.hpp"
#include "support/fake_server/fake_server.hpp"

namespace tolvek::local_platform {

inline std::unexpected<std::string> invalid_body() { return fail(std::string(base::kInvalidBody)); }

// {"error":{"code":<code>}} with the status.
inline test::ScriptedAnswer refused(std::uint16_t status, std::string_view code) {
  namespace bj = boost::json;
  return test::text_answer(status, "application/json", bj::serialize(bj::object{{"error", bj::object{{"code", code}}}}));
}

}  // namespace tolvek::local_platform
