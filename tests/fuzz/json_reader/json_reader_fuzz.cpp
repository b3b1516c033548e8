// Feeds arbitrary bytes to the JSON text reader, as a parsed value and as records, and checks the
// properties every input must keep: no crash, written text reads back to the same value, and a record
// that reads from text reads the same from its parsed value, and its written text reads back to a
// record that writes the same text. The input's bytes as a string, alone and repeated past the
// pieces in which long texts are escaped, are written as Boost.JSON writes them when Boost.JSON reads
// them back as valid UTF-8, and reported (and replaced) when it does not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json/parse.hpp>
#include <boost/json/serializer.hpp>

#include "json/codec.hpp"
#include "json/test_records.hpp"

namespace {

using namespace tolvek::json;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void check_record(std::string_view text) {
  auto from_text_result = from_text<T>(text);
  if (!from_text_result) return;
  auto value = parse(text);
  check(value.has_value());
  auto from_value_result = from_value<T>(*value);
  check(from_value_result.has_value());
  check(*from_value_result == *from_text_result);
  // Written text reads back and writes the same again (legacy keys are read but never written, so
  // the record itself may lose them).
  std::string compact = to_text(*from_text_result);
  check(serialize(to_value(*from_text_result)) == compact);
  for (Style style : {Style::compact, Style::indented}) {
    auto again = from_text<T>(to_text(*from_text_result, style));
    check(again.has_value());
    check(to_text(*again) == compact);
  }
}

void check_string(std::string_view text) {
  const boost::json::value value = boost::json::string(text);
  boost::json::serializer serializer;
  serializer.reset(&value);
  std::string theirs;
  char buf[4096];
  while (!serializer.done()) theirs.append(serializer.read(buf, sizeof buf));
  boost::system::error_code error;
  (void)boost::json::parse(theirs, error);
  std::string ours;
  const bool valid = append_string(ours, text);
  check(valid == !error);
  if (valid) {
    check(ours == theirs);
  } else {
    check(parse(ours).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = parse(text)) {
    std::string compact = serialize(*value);
    auto back = parse(compact);
    check(back.has_value());
    check(serialize(*back) == compact);
    auto indented = parse(serialize(*value, Style::indented));
    check(indented.has_value());
    check(serialize(*indented) == compact);
  }
  check_string(text);
  if (!text.empty()) {
    std::string repeated(text);
    while (repeated.size() < 40000) repeated += text;
    check_string(repeated);
  }
  check_record<testing::CaptureBatch>(text);
  check_record<testing::Profile>(text);
  check_record<testing::Mutation>(text);
  check_record<testing::Ids>(text);
  return 0;
}
