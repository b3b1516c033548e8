#pragma once
// Content streams read as operators with their operands, without a library object per token. The
// common tokens (numbers, plain names and words, strings without escapes, hexadecimal strings,
// brackets) are lexed here; anything else (escapes, "#" in names, inline images, stray bytes) is
// read by qpdf's own tokenizer at the same place, and the operands are grouped the way qpdf's content
// parser groups them, so that what is read is what that parser reads.

#include <qpdf/QPDFObjectHandle.hh>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::pdf_text {

struct ContentOperand {
  enum class Kind : std::uint8_t { Other, Number, Name, String, Array };
  Kind kind = Kind::Other;
  double number = 0;
  std::string text;                   // a name with its "/", or a string's bytes
  std::vector<ContentOperand> items;  // an array's own items; nested arrays and dictionaries are Other

  bool is_number() const { return kind == Kind::Number; }
  bool is_name() const { return kind == Kind::Name; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
};

class ContentHandler {
 public:
  virtual ~ContentHandler() = default;
  // One operator and the operands before it (the first `operand_cap` of them). Returning false stops
  // the reading of this content.
  virtual bool on_operator(std::string_view op, std::span<const ContentOperand> operands) = 0;
};

inline constexpr std::size_t kAllOperands = std::numeric_limits<std::size_t>::max();

// Reads decoded content. Throws std::runtime_error where qpdf's parser throws (an integer beyond
// 64 bits).
void read_content_data(std::string_view data, ContentHandler& handler, std::size_t operand_cap = kAllOperands);

// The decoded content of a page (its streams joined as qpdf joins them) or of a form XObject.
// Throws the reader's error when a stream cannot be decoded.
std::string page_content_data(QPDFObjectHandle page);
// The same for a page given as a copy of the object `id` (its errors name that object).
std::string page_content_data(QPDFObjectHandle page, QPDFObjGen id);
std::string form_content_data(QPDFObjectHandle form);

}  // namespace tolvek::pdf_text
