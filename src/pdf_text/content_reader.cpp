/*
 * Reads PDF content data token by token and hands each operator, with the operands gathered before
 * it, to a ContentHandler. Plain tokens are cut straight from the data; where the bytes need
 * decoding or a closer look, qpdf's tokenizer reads the token from the same position and the
 * direct reading goes on behind it. Position, type and value of the current token are shared by
 * all reading methods, and each new token replaces them. Operand slots are reused from one
 * operator to the next, so what a handler wants to keep it must copy during the call. The
 * functions at the end collect the content bytes of pages and forms.
 */
#include "pdf_text/content_reader.hpp"

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/hex.hpp"

namespace tolvek::pdf_text {
namespace {

using TokenType = QPDFTokenizer::token_type_e;

// Bytes that end a token or a run of spaces here. Bytes whose treatment this lexer does not decide
// (controls other than tab, line feed and return, and bytes past ASCII) are "unusual": the token
// there is read by qpdf's tokenizer.
enum class ByteClass : std::uint8_t { Regular, Space, Delimiter, Unusual };

constexpr std::array<ByteClass, 256> make_byte_classes() {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    ByteClass k = ByteClass::Regular;
    if (c < 0x20 || c >= 0x7F) k = ByteClass::Unusual;
    // Comes after the test for controls, because tab, line feed and return are below 0x20 and
    // would otherwise stay unusual.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k = ByteClass::Space;
    for (char d : std::string_view("()<>[]{}/%"))
      if (c == d) k = ByteClass::Delimiter;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}
constexpr auto kByteClasses = make_byte_classes();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
ByteClass byte_class(char c) { return kByteClasses[static_cast<unsigned char>(c)]; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of regular bytes read as the tokenizer reads it: an integer, a real, a keyword or a word.
TokenType classify_run(std::string_view run) {
  std::size_t i = 0;
  if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
  std::size_t digits = 0, dots = 0;
  for (; i < run.size(); ++i) {
    if (is_digit(run[i])) {
      ++digits;
    } else if (run[i] == '.') {
      ++dots;
    } else {
      // These values fail both number tests below, so any other character makes the run a word or
      // a keyword. "-.5" is a real, "12" an integer, while "1.2.3", "12a" and a lone "+" are
      // words.
      digits = 0;
      dots = 2;
      break;
    }
  }
  if (digits > 0 && dots == 0) return QPDFTokenizer::tt_integer;
  if (digits > 0 && dots == 1) return QPDFTokenizer::tt_real;
  if (run == "true" || run == "false") return QPDFTokenizer::tt_bool;
  if (run == "null") return QPDFTokenizer::tt_null;
  return QPDFTokenizer::tt_word;
}

// One pass over one piece of content data. It holds views of the caller's bytes and a reference to
// the handler, so both must outlive run().
class Reader {
 public:
  Reader(std::string_view data, ContentHandler& handler, std::size_t cap)
      : data_(data), handler_(handler), cap_(cap) {}

  void run() {
    for (;;) {
      next();
      switch (type_) {
        case QPDFTokenizer::tt_eof:
          // Operands with no operator after them are dropped without a call to the handler.
          return;
        case QPDFTokenizer::tt_word: {
          const std::string_view op = value_;
          if (!handler_.on_operator(op, std::span<const ContentOperand>(operands_.data(), count_))) return;
          // Worked out before the image is read, since `op` is a view of the current token and
          // that token's storage may be overwritten.
          const bool inline_image = op == "ID";
          // Cleared before the image data is read, so that the data becomes the first operand of
          // the operator after it.
          count_ = 0;
          if (inline_image) {
            read_inline_image();
          }
          break;
        }
        default: {
          // Objects past the cap are still parsed, into a slot nobody reads, so that the position
          // stays right; the handler sees the first `cap_` operands.
          ContentOperand& slot = count_ < cap_ ? next_slot() : scratch_;
          if (!read_object(slot)) return;
          break;
        }
      }
    }
  }

 private:
  // Slots are not freed between operators, which lets their strings and item vectors keep their
  // memory. A reused slot still has its old contents until read_object sets it.
  ContentOperand& next_slot() {
    if (count_ == operands_.size()) operands_.emplace_back();
    return operands_[count_++];
  }

  // Made on first use, so data that needs no help from qpdf's tokenizer never pays for it.
  std::shared_ptr<InputSource>& input() {
    if (!input_) {
      // The bytes stay the caller's; the source only reads them.
      buffer_ = std::make_unique<Buffer>(reinterpret_cast<unsigned char*>(const_cast<char*>(data_.data())),
                                         data_.size());
      input_ = std::make_shared<BufferInputSource>("content", buffer_.get());
    }
    return input_;
  }

  // The token at `pos_` read by qpdf's tokenizer.
  void fallback() {
    auto& in = input();
    in->seek(static_cast<qpdf_offset_t>(pos_), SEEK_SET);
    // The last argument allows bad tokens: malformed input comes back as a token of type tt_bad
    // instead of an exception.
    QPDFTokenizer::Token token = tokenizer_.readToken(in, "content", true);
    pos_ = static_cast<std::size_t>(in->tell());
    type_ = token.getType();
    // The token is local to this method, so its value is copied before value_ points at it.
    owned_ = token.getValue();
    value_ = owned_;
  }

  void read_inline_image() {
    auto& in = input();
    in->seek(static_cast<qpdf_offset_t>(pos_), SEEK_SET);
    char ch = 0;
    in->read(&ch, 1);  // the byte that ended "ID"
    // Puts the tokenizer in the mode where the next token is the raw image data up to its end
    // operator. Without it the binary bytes would be read as ordinary tokens.
    tokenizer_.expectInlineImage(in);
    QPDFTokenizer::Token token = tokenizer_.readToken(in, "content", true);
    pos_ = static_cast<std::size_t>(in->tell());
    // A bad token here adds no operand, and reading continues where the tokenizer stopped.
    // Otherwise the image takes one slot of kind Other, without its bytes.
    if (token.getType() != QPDFTokenizer::tt_bad) {
      ContentOperand& slot = count_ < cap_ ? next_slot() : scratch_;
      set_other(slot);
    }
  }

  static void set_other(ContentOperand& operand) {
    operand.kind = ContentOperand::Kind::Other;
    operand.text.clear();
    operand.items.clear();
  }

  // Reads the next token into type_ and value_.
  void next() {
    const std::size_t n = data_.size();
    for (;;) {
      while (pos_ < n && byte_class(data_[pos_]) == ByteClass::Space) ++pos_;
      if (pos_ < n && data_[pos_] == '%') {
        while (pos_ < n && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
        continue;
      }
      break;
    }
    if (pos_ >= n) {
      type_ = QPDFTokenizer::tt_eof;
      value_ = {};
      return;
    }
    const char c = data_[pos_];
    switch (c) {
      case '[': return single(QPDFTokenizer::tt_array_open);
      case ']': return single(QPDFTokenizer::tt_array_close);
      case '{': return single(QPDFTokenizer::tt_brace_open);
      case '}': return single(QPDFTokenizer::tt_brace_close);
      case '(': return literal_string();
      case '<':
        if (pos_ + 1 < n && data_[pos_ + 1] == '<') {
          pos_ += 2;
          type_ = QPDFTokenizer::tt_dict_open;
          return;
        }
        return hex_string();
      case '>':
        if (pos_ + 1 < n && data_[pos_ + 1] == '>') {
          pos_ += 2;
          type_ = QPDFTokenizer::tt_dict_close;
          return;
        }
        return fallback();
      case '/': return name();
      default: break;
    }
    if (byte_class(c) != ByteClass::Regular) return fallback();
    std::size_t end = pos_;
    while (end < n && byte_class(data_[end]) == ByteClass::Regular) ++end;
    // The tokenizer may count the unusual byte as part of this token, so it reads the whole run
    // again from its start; pos_ has not moved yet.
    if (end < n && byte_class(data_[end]) == ByteClass::Unusual) return fallback();
    value_ = data_.substr(pos_, end - pos_);
    type_ = classify_run(value_);
    pos_ = end;
  }

  void single(TokenType type) {
    type_ = type;
    value_ = data_.substr(pos_, 1);
    ++pos_;
  }

  void literal_string() {
    const std::size_t n = data_.size();
    int depth = 0;
    for (std::size_t i = pos_; i < n; ++i) {
      const char c = data_[i];
      // An escape or a carriage return means the string's value differs from its raw bytes, so a
      // plain view of the data will not do.
      if (c == '\\' || c == '\r') return fallback();
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        // The view leaves out the outer parentheses: for "(a(b)c)" at position 0 the loop ends at
        // i = 6 and takes five bytes from position 1, "a(b)c".
        value_ = data_.substr(pos_ + 1, i - pos_ - 1);
        type_ = QPDFTokenizer::tt_string;
        pos_ = i + 1;
        return;
      }
    }
    fallback();  // unterminated
  }

  // The digits are decoded into owned_, since the value does not exist as such in the data. pos_
  // moves only on success, so the fallback starts again at the opening bracket.
  void hex_string() {
    const std::size_t n = data_.size();
    owned_.clear();
    int high = -1;
    for (std::size_t i = pos_ + 1; i < n; ++i) {
      const char c = data_[i];
      if (c == '>') {
        // A missing last digit counts as zero: "<7>" gives the byte 0x70.
        if (high >= 0) owned_ += static_cast<char>(high << 4);
        value_ = owned_;
        type_ = QPDFTokenizer::tt_string;
        pos_ = i + 1;
        return;
      }
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
      const std::optional<unsigned> digit = base::hex_digit_value(c);
      if (!digit) return fallback();
      const int v = static_cast<int>(*digit);
      if (high < 0) {
        high = v;
      } else {
        owned_ += static_cast<char>((high << 4) | v);
        high = -1;
      }
    }
    fallback();  // unterminated
  }

  void name() {
    const std::size_t n = data_.size();
    std::size_t end = pos_ + 1;
    while (end < n && byte_class(data_[end]) == ByteClass::Regular) {
      // A "#" may start an escaped character, which has to be decoded.
      if (data_[end] == '#') return fallback();
      ++end;
    }
    if (end < n && byte_class(data_[end]) == ByteClass::Unusual) return fallback();
    // The slash stays part of the value, so a handler gets "/F1" and not "F1".
    value_ = data_.substr(pos_, end - pos_);
    type_ = QPDFTokenizer::tt_name;
    pos_ = end;
  }

  // Reads the current token, so it must run before next() replaces it. The copy is needed because
  // value_ is a view without a terminating null, which both conversions rely on.
  double number_value() {
    // Converted as the library converts its numbers, so that the values (and an integer's overflow
    // error) are the same.
    owned_number_.assign(value_);
    if (type_ == QPDFTokenizer::tt_integer) return static_cast<double>(QUtil::string_to_ll(owned_number_.c_str()));
    return std::atof(owned_number_.c_str());
  }

  // Done means the container was closed, End that the data ran out inside it, GaveUp that it had
  // too many bad tokens or was nested too deep.
  enum class Outcome { Done, End, GaveUp };

  // The parser gives up on an object after more than five bad tokens that fewer than four good ones
  // in a row separate, and on containers nested more than 500 deep; the object then reads as null.
  bool gives_up(bool bad) {
    // The sixth bad token makes this true unless four good ones in a row came in between; the
    // fourth sets both counts back to zero.
    if (bad) {
      ++bad_count_;
      good_count_ = 0;
    } else if (++good_count_ > 3) {
      good_count_ = 0;
      bad_count_ = 0;
    }
    return bad_count_ > 5;
  }
  static constexpr int kMaxNesting = 500;

  // Reads the object that starts with the current token into `out`. False at the end of the data
  // inside an array or a dictionary: the parser then ends the content there.
  bool read_object(ContentOperand& out) {
    // The counts start anew for each operand and are shared by all containers nested in it. The
    // opening token counts as the first good one.
    bad_count_ = 0;
    good_count_ = 1;
    switch (type_) {
      case QPDFTokenizer::tt_integer:
      case QPDFTokenizer::tt_real:
        out.number = number_value();
        out.kind = ContentOperand::Kind::Number;
        return true;
      case QPDFTokenizer::tt_name:
        out.kind = ContentOperand::Kind::Name;
        out.text.assign(value_);
        return true;
      case QPDFTokenizer::tt_string:
        out.kind = ContentOperand::Kind::String;
        out.text.assign(value_);
        return true;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open: {
        const bool array = type_ == QPDFTokenizer::tt_array_open;
        set_other(out);
        if (array) out.kind = ContentOperand::Kind::Array;
        // A dictionary is read only to find its end: with no `out`, its keys and values are parsed
        // and dropped, and the operand stays Other.
        const Outcome outcome = read_container(array ? &out : nullptr, !array, 1);
        if (outcome == Outcome::End) return false;
        // Clears the items gathered so far, so a handler does not see half an array. The operand
        // keeps its slot, and reading goes on after the token that caused it.
        if (outcome == Outcome::GaveUp) set_other(out);
        return true;
      }
      default:
        // Booleans, null, braces, stray closing brackets and bad tokens still fill a slot, so the
        // operands around them keep their positions.
        set_other(out);
        return true;
    }
  }

  // The rest of an array or dictionary whose opening token was read, `level` containers deep. An
  // array's own items go to `out` when given.
  Outcome read_container(ContentOperand* out, bool dictionary, int level) {
    std::size_t items = 0;
    auto item = [&]() -> ContentOperand* {
      if (out == nullptr) return nullptr;
      // Items from an earlier array are overwritten in place before new ones are added, in the
      // same way as the operand slots.
      if (items == out->items.size()) out->items.emplace_back();
      return &out->items[items++];
    };
    for (;;) {
      next();
      switch (type_) {
        case QPDFTokenizer::tt_eof:
          return Outcome::End;
        case QPDFTokenizer::tt_array_close:
        case QPDFTokenizer::tt_dict_close: {
          // True when the closing token fits the container being read. A "]" inside a dictionary,
          // or ">>" inside an array, counts as bad and does not end it.
          const bool closes = dictionary == (type_ == QPDFTokenizer::tt_dict_close);
          if (gives_up(!closes)) return Outcome::GaveUp;
          if (closes) {
            // Cuts off items left over from a longer array that used this slot before.
            if (out != nullptr) out->items.resize(items);
            return Outcome::Done;
          }
          if (auto* i = item()) set_other(*i);
          break;
        }
        case QPDFTokenizer::tt_array_open:
        case QPDFTokenizer::tt_dict_open: {
          // Also bounds the recursion, so deeply nested input cannot use up the stack.
          if (level >= kMaxNesting) return Outcome::GaveUp;
          gives_up(false);
          if (auto* i = item()) set_other(*i);
          // The outer array gets one item of kind Other for the nested container, whose own
          // contents are not kept. type_ still holds the opening token here, because nothing has
          // been read since.
          const Outcome nested = read_container(nullptr, type_ == QPDFTokenizer::tt_dict_open, level + 1);
          // The end of the data or giving up inside a nested container ends all the containers
          // around it as well.
          if (nested != Outcome::Done) return nested;
          break;
        }
        case QPDFTokenizer::tt_bad:
        case QPDFTokenizer::tt_brace_open:
        case QPDFTokenizer::tt_brace_close:
          if (gives_up(true)) return Outcome::GaveUp;
          if (auto* i = item()) set_other(*i);
          break;
        case QPDFTokenizer::tt_integer:
        case QPDFTokenizer::tt_real: {
          // Integers are converted even when the value is not wanted, because the conversion can
          // raise the overflow error; reals have no such error and are converted only for an
          // array's own items.
          const double v = type_ == QPDFTokenizer::tt_integer || out != nullptr ? number_value() : 0;
          gives_up(false);
          if (auto* i = item()) {
            set_other(*i);
            i->kind = ContentOperand::Kind::Number;
            i->number = v;
          }
          break;
        }
        case QPDFTokenizer::tt_name:
        case QPDFTokenizer::tt_string:
          gives_up(false);
          if (auto* i = item()) {
            i->items.clear();
            i->kind = type_ == QPDFTokenizer::tt_name ? ContentOperand::Kind::Name : ContentOperand::Kind::String;
            i->text.assign(value_);
          }
          break;
        default:
          // Words count as good tokens here, so an operator name inside an array becomes an item
          // of kind Other and is not passed to the handler.
          gives_up(false);
          if (auto* i = item()) set_other(*i);
          break;
      }
    }
  }

  int bad_count_ = 0, good_count_ = 0;
  std::string_view data_;
  ContentHandler& handler_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  TokenType type_ = QPDFTokenizer::tt_eof;
  std::string_view value_;
  // owned_ backs value_ when the token is not a plain piece of the data, so changing it
  // invalidates such a value.
  std::string owned_, owned_number_;
  std::vector<ContentOperand> operands_;
  // How many slots at the front of operands_ belong to the operator being gathered; the slots
  // behind them are left over from earlier ones.
  std::size_t count_ = 0;
  ContentOperand scratch_;
  // Declared before input_ so that it is destroyed after it: the input source holds only a plain
  // pointer to this buffer.
  std::unique_ptr<Buffer> buffer_;
  std::shared_ptr<InputSource> input_;
  QPDFTokenizer tokenizer_;
};

// Takes a single stream or an array of streams, whose data qpdf writes to the sink one after the
// other, so a token sequence may go on from one stream to the next.
std::string piped_content(QPDFObjectHandle contents, const std::string& description) {
  std::string data;
  Pl_String sink("content", nullptr, data);
  std::string all_description;
  contents.pipeContentStreams(&sink, description, all_description);
  return data;
}

}  // namespace

// The data is not copied, so it must stay in place until this returns.
void read_content_data(std::string_view data, ContentHandler& handler, std::size_t operand_cap) {
  Reader(data, handler, operand_cap).run();
}

std::string page_content_data(QPDFObjectHandle page) { return page_content_data(page, page.getObjGen()); }

// `id` serves only to name the page in the description given to qpdf; it does not choose what is
// read.
std::string page_content_data(QPDFObjectHandle page, QPDFObjGen id) {
  // A form's content is its own stream data, not a /Contents entry, so it is read directly.
  if (page.isFormXObject()) return form_content_data(page);
  return piped_content(page.getKey("/Contents"), "page object " + id.unparse(' '));
}

std::string form_content_data(QPDFObjectHandle form) {
  return piped_content(form, "object " + form.getObjGen().unparse(' '));
}

}  // namespace tolvek::pdf_text
