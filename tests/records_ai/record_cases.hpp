#pragma once
// Table helpers shared by the record tests: each case is read from JSON text and from the parsed
// value of the same text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace tolvek::records::testing {

// Reads `text` both ways and checks that both give `expected`.
template <class T>
void expect_reads(std::string_view text, const T& expected) {
  auto from_text = json::from_text<T>(text);
  ASSERT_TRUE(from_text) << text << ": " << from_text.error();
  EXPECT_EQ(*from_text, expected) << text;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  auto from_value = json::from_value<T>(*parsed);
  ASSERT_TRUE(from_value) << text << ": " << from_value.error();
  EXPECT_EQ(*from_value, expected) << text;
}

// The failure from JSON text (with its position) and from the parsed value.
template <class T>
void expect_refused(std::string_view text, std::string_view text_error, std::string_view value_error) {
  auto from_text = json::from_text<T>(text);
  ASSERT_FALSE(from_text) << text;
  EXPECT_EQ(from_text.error(), text_error) << text;
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed) << text;
  auto from_value = json::from_value<T>(*parsed);
  ASSERT_FALSE(from_value) << text;
  EXPECT_EQ(from_value.error(), value_error) << text;
}

// Written compactly gives `text`, and `text` reads back to the same value.
template <class T>
void expect_round_trip(const T& value, std::string_view text) {
  EXPECT_EQ(json::to_text(value), text);
  EXPECT_EQ(json::serialize(json::to_value(value)), text);
  auto back = json::from_text<T>(text);
  ASSERT_TRUE(back) << text << ": " << back.error();
  EXPECT_EQ(*back, value) << text;
}

}  // namespace tolvek::records::testing
