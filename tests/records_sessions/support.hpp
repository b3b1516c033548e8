#pragma once
// Shared helpers of the session-record tests: failure tables over the three kinds of input, and a
// sink with a byte cap like the sessions store's notes writer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/codec.hpp"

namespace tolvek::records::testing {

inline constexpr const char* notes_limit =
    "Local notes have reached the 64 MiB limit. Export and delete older sessions to save more notes.";

// Takes runs of bytes until the next one would pass `limit`; then refuses it and everything after.
class CappedSink : public json::Sink {
 public:
  explicit CappedSink(std::size_t limit) : limit_(limit) {}
  Status write(std::string_view bytes) override {
    if (reached_ || text_.size() + bytes.size() > limit_) {
      reached_ = true;
      ++refusals_;
      return fail(notes_limit);
    }
    text_.append(bytes);
    return {};
  }
  const std::string& text() const { return text_; }
  bool reached() const { return reached_; }
  int refusals() const { return refusals_; }

 private:
  std::size_t limit_;
  std::string text_;
  bool reached_ = false;
  int refusals_ = 0;
};

struct Case {
  std::string input;
  std::string error;
};

// Each input read from text fails with exactly `error` (position included).
template <class T>
void expect_text_failures(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto r = json::from_text<T>(c.input);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// Each input, parsed first, fails from the value with exactly `error`.
template <class T>
void expect_value_failures(const std::vector<Case>& cases, json::ValueMode mode = json::ValueMode::parsed) {
  for (const auto& c : cases) {
    auto v = json::parse(c.input);
    ASSERT_TRUE(v) << c.input;
    auto r = json::from_value<T>(*v, mode);
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error(), c.error) << c.input;
  }
}

// Reads from text and from the parsed value agree; the record, written compact, gives `written`.
template <class T>
T expect_reads(const std::string& input, const std::string& written) {
  auto from_text = json::from_text<T>(input);
  EXPECT_TRUE(from_text) << input << ": " << (from_text ? "" : from_text.error());
  auto v = json::parse(input);
  EXPECT_TRUE(v) << input;
  if (!v) return T{};
  auto from_value = json::from_value<T>(*v);
  EXPECT_TRUE(from_value) << input << ": " << (from_value ? "" : from_value.error());
  if (!from_text || !from_value) return T{};
  EXPECT_TRUE(*from_text == *from_value) << input;
  EXPECT_EQ(json::to_text(*from_text), written) << input;
  EXPECT_EQ(json::serialize(json::to_value(*from_text)), written) << input;
  return *from_text;
}

}  // namespace tolvek::records::testing
