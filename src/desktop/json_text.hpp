#pragma once
// JSON text in and out of the bridge, in one place so that the strict reader of json/ can replace it.

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tolvek::desktop {

Result<boost::json::value> parse_json_text(std::string_view text);
std::string json_text(const boost::json::value& value);

}  // namespace tolvek::desktop
