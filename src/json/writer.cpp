#include "json/writer.hpp"

#include <cmath>
#include <cstring>

#include "json/number_format.hpp"

namespace tolvek::json {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;

// True when any of the eight bytes is '"', '\\' or below 0x20.
inline bool needs_escape_in_word(std::uint64_t v) {
  auto zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  // Bytes >= 0x80 may set the "below 0x20" test spuriously; they are then checked one by one.
  return (zero(v ^ (ones * '"')) | zero(v ^ (ones * '\\')) | ((v - ones * 0x20) & ~v & highs)) != 0;
}

constexpr char hex_digits[] = "0123456789abcdef";

// Appends `text` escaped, without quotes. Works in pieces so that the room reserved for the worst
// case (every byte a six-byte escape) stays small for long texts.
void append_escaped(std::string& out, std::string_view text) {
  constexpr std::size_t piece = 16384;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    std::string_view part = text.substr(at, piece);
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + part.size() * 6, [&](char* buf, std::size_t) {
      char* d = buf + old;
      const char* p = part.data();
      const char* end = p + part.size();
      while (p < end) {
        if (end - p >= 8) {
          std::uint64_t word;
          std::memcpy(&word, p, 8);
          if (!needs_escape_in_word(word)) {
            std::memcpy(d, &word, 8);
            d += 8;
            p += 8;
            continue;
          }
        }
        unsigned char c = static_cast<unsigned char>(*p++);
        if (c != '"' && c != '\\' && c >= 0x20) {
          *d++ = static_cast<char>(c);
          continue;
        }
        *d++ = '\\';
        switch (c) {
          case '"': *d++ = '"'; break;
          case '\\': *d++ = '\\'; break;
          case '\b': *d++ = 'b'; break;
          case '\t': *d++ = 't'; break;
          case '\n': *d++ = 'n'; break;
          case '\f': *d++ = 'f'; break;
          case '\r': *d++ = 'r'; break;
          default:
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = hex_digits[c >> 4];
            *d++ = hex_digits[c & 15];
        }
      }
      return static_cast<std::size_t>(d - buf);
    });
  }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text);
  out.push_back('"');
}

void TextWriter::newline_indent(std::size_t level) {
  out_->push_back('\n');
  out_->append(level * 2, ' ');
}

void TextWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;
  if (has_items_.back()) out_->push_back(',');
  has_items_.back() = true;
  if (style_ == Style::indented) newline_indent(has_items_.size());
}

void TextWriter::key(std::string_view name) {
  if (has_items_.back()) out_->push_back(',');
  has_items_.back() = true;
  if (style_ == Style::indented) newline_indent(has_items_.size());
  append_string(*out_, name);
  if (style_ == Style::indented) {
    out_->append(": ");
  } else {
    out_->push_back(':');
  }
  after_key_ = true;
}

void TextWriter::open(char bracket) {
  before_value();
  out_->push_back(bracket);
  has_items_.push_back(false);
}

void TextWriter::close(char bracket) {
  bool had_items = has_items_.back();
  has_items_.pop_back();
  if (had_items && style_ == Style::indented) newline_indent(has_items_.size());
  out_->push_back(bracket);
  flush_if_full();
}

void TextWriter::string(std::string_view text) {
  before_value();
  append_string(*out_, text);
  flush_if_full();
}

void TextWriter::u64(std::uint64_t value) {
  before_value();
  append_u64(*out_, value);
  flush_if_full();
}

void TextWriter::i64(std::int64_t value) {
  before_value();
  append_i64(*out_, value);
  flush_if_full();
}

void TextWriter::u128(unsigned __int128 value) {
  before_value();
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  while (n > 0) out_->push_back(digits[--n]);
  flush_if_full();
}

void TextWriter::f64(double value) {
  before_value();
  if (std::isfinite(value)) {
    append_double(*out_, value);
  } else {
    out_->append("null");
  }
  flush_if_full();
}

void TextWriter::value(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: null(); return;
    case boost::json::kind::bool_: boolean(v.get_bool()); return;
    case boost::json::kind::int64: i64(v.get_int64()); return;
    case boost::json::kind::uint64: u64(v.get_uint64()); return;
    case boost::json::kind::double_: f64(v.get_double()); return;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      string(std::string_view(s.data(), s.size()));
      return;
    }
    case boost::json::kind::array:
      begin_array();
      for (const auto& element : v.get_array()) value(element);
      end_array();
      return;
    case boost::json::kind::object:
      begin_object();
      for (const auto& entry : v.get_object()) {
        key(std::string_view(entry.key().data(), entry.key().size()));
        value(entry.value());
      }
      end_object();
      return;
  }
}

void TextWriter::flush() {
  if (status_ && !own_.empty()) status_ = sink_->write(own_);
  own_.clear();
}

Status TextWriter::finish() {
  if (sink_ != nullptr) flush();
  return status_;
}

boost::json::value& ValueBuilder::slot() {
  if (stack_.empty()) return root_;
  boost::json::value* top = stack_.back();
  if (top->is_array()) {
    return top->get_array().emplace_back(nullptr);
  }
  auto& object = top->get_object();
  auto [it, inserted] = object.insert_or_assign(boost::json::string_view(key_.data(), key_.size()), nullptr);
  (void)inserted;
  return it->value();
}

void ValueBuilder::begin_object() {
  boost::json::value& v = slot();
  v.emplace_object();
  stack_.push_back(&v);
}

void ValueBuilder::begin_array() {
  boost::json::value& v = slot();
  v.emplace_array();
  stack_.push_back(&v);
}

void ValueBuilder::u64(std::uint64_t value) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
    slot() = static_cast<std::int64_t>(value);
  } else {
    slot() = value;
  }
}

void ValueBuilder::u128(unsigned __int128 value) {
  if (value <= UINT64_MAX) {
    u64(static_cast<std::uint64_t>(value));
  } else {
    slot() = static_cast<double>(value);
  }
}

void ValueBuilder::f64(double value) {
  if (std::isfinite(value)) {
    slot() = value;
  } else {
    slot() = nullptr;
  }
}

std::string serialize(const boost::json::value& value, Style style) {
  std::string out;
  TextWriter writer(out, style);
  writer.value(value);
  return out;
}

}  // namespace tolvek::json
