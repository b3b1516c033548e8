#pragma once
// The fake platform's answer to a context compression: the result a completed "context_compression"
// action carries, a JSON text with a summary of the turns and the last turn it covers.

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace tolvek::test {

// {"summary":"Turns 5 to 12 in short.","through_seq":12} for a compression of the turns after 4 up to
// 12; none for another kind or a request without its turn range.
std::optional<std::string> compression_result_for(const boost::json::object& request);

}  // namespace tolvek::test
