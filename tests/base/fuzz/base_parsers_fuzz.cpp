// Every parser of the base library on arbitrary bytes: none may crash, and whatever one accepts must
// come back unchanged through its writer (the decoders are strict, so accepted text is canonical).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/percent.hpp"
#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace {

using namespace tolvek::base;

// Feeds each fuzzer input to the text helpers and then to the decoders and parsers, and aborts
// when a property fails to hold. Rejected input is fine; accepted input must survive a trip
// through the matching writer. The process ends by abort, which, unlike assert, also works when
// NDEBUG is defined.
void require(bool condition) {
  if (!condition) std::abort();
}

void check_text(std::string_view input) {
  const std::string lossy = utf8_lossy(input);
  require(is_valid_utf8(lossy));
  // The lossy conversion must leave valid text alone and change invalid text, so equality is
  // itself a test of validity.
  require(is_valid_utf8(input) == (lossy == input));
  require(validate_utf8(input).has_value() == is_valid_utf8(input));
  require(count_scalars(input) == count_scalars(lossy));
  require(is_valid_utf8(to_lower(input)));
  const std::string_view trimmed = trim_white_space(input);
  require(trimmed.size() <= input.size());
  require(is_blank(input) == trimmed.empty());
  // A limit of one byte can fall inside a multi-byte character; the cut must then be empty, not
  // half a character.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, input.size() / 2, input.size()}) {
    const std::string_view cut = truncate_bytes(input, n);
    require(cut.size() <= n);
    if (is_valid_utf8(input)) require(is_valid_utf8(cut));
  }
}

void check_codecs(std::string_view input) {
  if (auto bytes = base64_decode(input)) require(base64_encode(*bytes) == input);
  if (auto bytes = base64url_decode(input)) require(base64url_encode(*bytes) == input);
  // The decoder takes either case but the writer gives lower case, so "AB" comes back as "ab". The
  // bytes are compared, not the text.
  if (auto bytes = hex_decode(input)) require(hex_decode(hex_encode(*bytes)) == bytes);
  if (auto uuid = parse_uuid(input)) require(parse_uuid_hyphenated(to_string(*uuid)) == uuid);
  if (auto t = parse_rfc3339(input)) {
    require(t->nanos < 1'000'000'000u);
    require(parse_rfc3339(format_rfc3339_nanos(*t)) == t);
    require(parse_rfc3339(format_rfc3339_auto(*t)) == t);
  }
  if (auto decoded = percent_decode_utf8(input)) require(is_valid_utf8(*decoded));
  // An escape of three characters stands for one byte, so decoding can't make the text longer.
  require(percent_decode_bytes(input).size() <= input.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A view of the fuzzer's buffer without a copy; its end is given by the size alone, as no NUL
  // follows for certain.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_text(input);
  check_codecs(input);
  return 0;
}
