/*
 * Checks a whole buffer for valid UTF-8 by handing it to simdjson.
 */
#include <simdjson.h>

#include "json/utf8_scan.hpp"

namespace tolvek::json::scan {

bool valid_utf8(const char* p, std::size_t size) { return simdjson::validate_utf8(p, size); }

}  // namespace tolvek::json::scan
