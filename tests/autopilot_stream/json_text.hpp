#pragma once
// JSON in the request and stream tests: a value read from a literal, and the compact text of a value
// (byte for byte what a provider receives).

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <string_view>

#include "json/value_reader.hpp"
#include "json/writer.hpp"

namespace tolvek::test {

inline boost::json::value j(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : boost::json::value();
}

inline std::string compact(const boost::json::value& v) { return json::serialize(v); }
inline std::string compact(const boost::json::object& o) { return json::serialize(boost::json::value(o)); }

}  // namespace tolvek::test
