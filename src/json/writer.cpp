#include "json/writer.hpp"

#include <cmath>
#include <cstring>

#include "json/error_text.hpp"
#include "json/number_format.hpp"
#include "json/utf8_scan.hpp"

namespace tolvek::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Appends `text` escaped, without quotes: runs that need no escape are copied whole, each escape is
// written in place. Works in pieces so that the room reserved for the worst case (every byte a
// six-byte escape) stays small for long texts. A byte that starts no well-formed UTF-8 sequence is
// written as U+FFFD and makes the result false: the text written still reads back.
bool append_escaped(std::string& out, std::string_view text) {
  constexpr std::size_t piece = 16384;
  bool valid = true;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // A UTF-8 sequence that starts before `stop` is checked and copied whole, even past it.
    const char* const stop = end - p > static_cast<std::ptrdiff_t>(piece) ? p + piece : end;
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + static_cast<std::size_t>(stop - p) * 6 + 8, [&](char* buf, std::size_t) {
      char* d = buf + old;
      while (p < stop) {
        // The run that needs no escape: plain ASCII and well-formed UTF-8 sequences. A sequence
        // may end past `stop`; the room reserved covers it.
        const char* run = p;
        for (;;) {
          run = scan::skip_plain(run, stop);
          if (run >= stop) break;
          const unsigned char c = static_cast<unsigned char>(*run);
          if (c == '"' || c == '\\' || c < 0x20) break;
          if (c < 0x80) {
            ++run;
            continue;
          }
          const std::size_t n = scan::utf8_sequence_length(run, end - run);
          if (n == 0) break;
          run += n;
        }
        if (run > p) {
          std::memcpy(d, p, static_cast<std::size_t>(run - p));
          d += run - p;
          p = run;
        }
        if (p >= stop) break;
        const unsigned char c = static_cast<unsigned char>(*p++);
        if (c >= 0x80) {
          // Not the start of a well-formed sequence.
          valid = false;
          *d++ = '\xEF';
          *d++ = '\xBF';
          *d++ = '\xBD';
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
  return valid;
}

}  // namespace

bool append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const bool valid = append_escaped(out, text);
  out.push_back('"');
  return valid;
}

void TextWriter::refuse_invalid_utf8() {
  if (status_) status_ = fail(std::string(write_failure::invalid_utf8));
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
  if (!append_string(*out_, name)) refuse_invalid_utf8();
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
  if (!append_string(*out_, text)) refuse_invalid_utf8();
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
