#include "json/writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/error_text.hpp"
#include "json/number_format.hpp"
#include "json/utf8_scan.hpp"

namespace tolvek::json {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The letter after the backslash for each byte that is written escaped ('u' for \u00xx), 0 for the
// others. One table look rather than a switch: the escapes of a text come in no order a branch
// predictor could learn.
constexpr auto kEscapeLetter = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

// The escape of a quote, a backslash or a control byte `c`.
inline char* write_escape(char* d, unsigned char c) {
  const char letter = kEscapeLetter[c];
  d[0] = '\\';
  d[1] = letter;
  if (letter != 'u') return d + 2;
  d[2] = '0';
  d[3] = '0';
  d[4] = hex_digits[c >> 4];
  d[5] = hex_digits[c & 15];
  return d + 6;
}

}  // namespace

void TextWriter::refuse_invalid_utf8() {
  if (status_) status_ = fail(std::string(write_failure::invalid_utf8));
}

// Every call writes through one bounded reservation: `most` bytes at most, written by `fill` from a
// raw pointer, which returns where it stopped.
//
// While a parsed value is written (`padded_`), the output string is kept longer than its text, which
// ends at `used_`: the calls of one value then write without resizing the string each time, and the
// string is cut to its text when the value is done (or before anything else looks at it).
template <class Fill>
void TextWriter::emit(std::size_t most, Fill&& fill) {
  std::string& out = *out_;
  if (padded_) {
    if (out.size() - used_ < most) {
      const std::size_t want = std::max(used_ + most, out.size() * 2);
      out.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    }
    used_ = static_cast<std::size_t>(fill(out.data() + used_) - out.data());
    return;
  }
  const std::size_t old = out.size();
  out.resize_and_overwrite(old + most, [&](char* buf, std::size_t) {
    return static_cast<std::size_t>(fill(buf + old) - buf);
  });
}

void TextWriter::settle() {
  if (padded_) out_->resize(used_);
}

void TextWriter::unsettle() {
  if (padded_) used_ = out_->size();
}

std::size_t TextWriter::separator_room() const { return 2 + (style_ == Style::indented ? 2 * has_items_.size() : 0); }

char* TextWriter::separator(char* d) {
  if (after_key_) {
    after_key_ = false;
    return d;
  }
  if (has_items_.empty()) return d;
  if (has_items_.back()) *d++ = ',';
  has_items_.back() = 1;
  if (style_ == Style::indented) d = newline_indent(d, has_items_.size());
  return d;
}

char* TextWriter::newline_indent(char* d, std::size_t level) {
  *d++ = '\n';
  std::memset(d, ' ', level * 2);
  return d + level * 2;
}

namespace {

constexpr std::size_t kWholeStringLimit = 16384;

// 1 for the bytes a string cannot hold as they are (quote, backslash, control bytes) and for those
// that start or continue a multi-byte sequence, which must be checked.
constexpr auto kNeedsLook = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
  return table;
}();

// 1 for the bytes a string cannot hold as they are.
constexpr auto kNeedsEscape = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c < 0x20 || c == '"' || c == '\\';
  return table;
}();

// With room for 6 bytes per byte of `text` (and 2 for quotes): the escaped text, quoted if `quoted`.
// `valid` turns false when `text` is not valid UTF-8 (each bad byte written as U+FFFD). Sequences
// are judged within `text` only, so a piece of a longer text must not end inside one (see
// append_escaped). Short texts that the inline quick paths below do not take come here quoted.
template <bool quoted>
[[gnu::noinline]] char* write_escaped(char* d, std::string_view text, bool& valid) {
  if constexpr (quoted) *d++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  // Once the rest of the text is known to be valid UTF-8 (checked in one pass at the first byte
  // above 0x7F), its multi-byte sequences are copied like plain bytes.
  bool checked = false;
  bool trusted = false;
  while (p < end) {
#if defined(__SSE2__)
    if (end - p >= 16) {
      // Sixteen bytes are stored before it is known how many of them are plain: the room reserved
      // for the rest of the text (six bytes per byte) covers them.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
      const __m128i control = _mm_set1_epi8(0x1F);
      const __m128i escaped =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                       _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
      const unsigned escape = static_cast<unsigned>(_mm_movemask_epi8(escaped));
      unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
      if (high != 0 && !checked) {
        checked = true;
        trusted = scan::valid_utf8(p, static_cast<std::size_t>(end - p));
      }
      if (trusted) high = 0;
      if ((escape | high) == 0) {
        p += 16;
        d += 16;
        continue;
      }
      if (high == 0 && end - p >= 32) {
        // Only escapes, and another block after this one: every escape of the block is written
        // here. The plain bytes before each escape and after the last are stored from the text,
        // sixteen at a time, at their new place (reading at most sixteen bytes past the block).
        unsigned mask = escape;
        unsigned from = 0;
        do {
          const unsigned at = static_cast<unsigned>(std::countr_zero(mask));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
          d = write_escape(d + (at - from), static_cast<unsigned char>(p[at]));
          from = at + 1;
          mask &= mask - 1;
        } while (mask != 0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
        d += 16 - from;
        p += 16;
        continue;
      }
      if (high == 0) {
        // Only escapes: the bytes before the first one are already stored; it is written here
        // rather than after another look at the block.
        const unsigned limit = static_cast<unsigned>(std::countr_zero(escape));
        p += limit;
        d = write_escape(d + limit, static_cast<unsigned char>(*p));
        ++p;
        continue;
      }
      // The bytes before the first one to escape are written as they are, once each UTF-8 sequence
      // among them is known to be well formed; a sequence may run past the block.
      unsigned limit = escape ? static_cast<unsigned>(std::countr_zero(escape)) : 16;
      unsigned at = 0;
      unsigned pending = high & ((1u << limit) - 1);
      while (pending != 0) {
        at = static_cast<unsigned>(std::countr_zero(pending));
        const std::size_t n = scan::utf8_sequence_length(p + at, end - (p + at));
        if (n == 0) {
          limit = at;
          break;
        }
        at += static_cast<unsigned>(n);
        pending = at >= 16 ? 0 : pending & ~((1u << at) - 1);
      }
      const unsigned verbatim = at > limit ? at : limit;
      for (unsigned k = 16; k < verbatim; ++k) d[k] = p[k];
      p += verbatim;
      d += verbatim;
      if (verbatim != 0) continue;
    }
#endif
    if (end - p < 16) {
      // A short rest (most keys and many values): copied, and looked at byte by byte only when
      // any of its bytes needs a look.
      const std::size_t n = static_cast<std::size_t>(end - p);
      unsigned needs = 0;
      const auto& looks = trusted ? kNeedsEscape : kNeedsLook;
      for (std::size_t k = 0; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(p[k]);
        d[k] = static_cast<char>(b);
        needs |= looks[b];
      }
      if (needs == 0) {
        d += n;
        break;
      }
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      *d++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c >= 0x80 && trusted) {
      *d++ = static_cast<char>(c);
      ++p;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = scan::utf8_sequence_length(p, end - p);
      if (n == 0) {
        valid = false;
        ++p;
        *d++ = '\xEF';
        *d++ = '\xBF';
        *d++ = '\xBD';
        continue;
      }
      for (std::size_t k = 0; k < n; ++k) d[k] = p[k];
      p += n;
      d += n;
      continue;
    }
    ++p;
    d = write_escape(d, c);
  }
  if constexpr (quoted) *d++ = '"';
  return d;
}

// The same, with the most common strings (keys, names, short values: up to fifteen bytes of plain
// ASCII) copied inline by a few overlapping loads and stores, without a call or a byte loop.
inline char* write_short_string(char* d, std::string_view text, bool& valid) {
  const char* const p = text.data();
  const std::size_t n = text.size();
  if (n >= 8 && n < 16) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, p, 8);
    std::memcpy(&tail, p + n - 8, 8);
    if ((scan::special_mask(head) | scan::special_mask(tail)) == 0) {
      d[0] = '"';
      std::memcpy(d + 1, &head, 8);
      std::memcpy(d + 1 + n - 8, &tail, 8);
      d[n + 1] = '"';
      return d + n + 2;
    }
  } else if (n >= 4 && n < 8) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    if (scan::special_mask(head | (std::uint64_t{tail} << 32)) == 0) {
      d[0] = '"';
      std::memcpy(d + 1, &head, 4);
      std::memcpy(d + 1 + n - 4, &tail, 4);
      d[n + 1] = '"';
      return d + n + 2;
    }
  } else if (n < 4) {
    if (n == 0) {
      d[0] = '"';
      d[1] = '"';
      return d + 2;
    }
    // The first, middle and last bytes cover all of one to three.
    const unsigned char first = static_cast<unsigned char>(p[0]);
    const unsigned char middle = static_cast<unsigned char>(p[n >> 1]);
    const unsigned char last = static_cast<unsigned char>(p[n - 1]);
    if ((kNeedsLook[first] | kNeedsLook[middle] | kNeedsLook[last]) == 0) {
      d[0] = '"';
      d[1] = static_cast<char>(first);
      d[1 + (n >> 1)] = static_cast<char>(middle);
      d[n] = static_cast<char>(last);
      d[n + 1] = '"';
      return d + n + 2;
    }
  }
  return write_escaped<true>(d, text, valid);
}

// Appends `text` escaped, without quotes, in pieces of at most 16 KiB, so that the room reserved for
// the worst case (every byte a six-byte escape) stays small for long texts and each piece is still
// in the cache when it is copied after its UTF-8 check. A piece never ends inside a sequence: its
// end moves back to the sequence's first byte, so every byte is judged as in the whole text.
bool append_escaped(std::string& out, std::string_view text) {
  constexpr std::size_t piece = kWholeStringLimit;
  bool valid = true;
  const char* p = text.data();
  const char* const end = p + text.size();
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (p < end) {
    const char* stop = end;
    if (end - p > static_cast<std::ptrdiff_t>(piece)) {
      stop = p + piece;
      // A sequence has at most three continuation bytes; more in a row belong to none.
      for (int k = 0; k < 3 && continuation(*stop); ++k) --stop;
    }
    const std::size_t old = out.size();
    const std::string_view part(p, static_cast<std::size_t>(stop - p));
    out.resize_and_overwrite(old + part.size() * 6, [&](char* buf, std::size_t) {
      return static_cast<std::size_t>(write_escaped<false>(buf + old, part, valid) - buf);
    });
    p = stop;
  }
  return valid;
}

// Compact text of a parsed value into memory, in one walk that knows at each step whether a comma
// is due: no per-call state to keep, and the comma, a key, its colon and a scalar after it are
// written through one reservation. The text is byte-identical to the one the calls would write.
//
// The output string is kept longer than its text (which ends at `used_`) while the value is written
// and cut to its text at the end, as TextWriter::emit does.
class CompactValueWriter {
 public:
  explicit CompactValueWriter(std::string& out) : out_(out), used_(out.size()) {}
  ~CompactValueWriter() { out_.resize(used_); }
  CompactValueWriter(const CompactValueWriter&) = delete;
  CompactValueWriter& operator=(const CompactValueWriter&) = delete;

  // `comma`: whether a comma comes first.
  void value(const boost::json::value& v, bool comma) {
    switch (v.kind()) {
      case boost::json::kind::string: {
        const auto& s = v.get_string();
        string(std::string_view(s.data(), s.size()), comma, 0);
        return;
      }
      case boost::json::kind::array: array(v.get_array(), comma); return;
      case boost::json::kind::object: object(v.get_object(), comma); return;
      default: {
        char* d = room(1 + kDoubleRoom);
        if (comma) *d++ = ',';
        done(scalar(d, v));
        return;
      }
    }
  }

  bool valid() const { return valid_; }

 private:
  // Room for `most` more bytes after the text; where the text ends.
  char* room(std::size_t most) {
    if (out_.size() - used_ < most) {
      const std::size_t want = std::max(used_ + most, out_.size() * 2);
      out_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    }
    return out_.data() + used_;
  }
  void done(char* end) { used_ = static_cast<std::size_t>(end - out_.data()); }

  // A scalar other than a string, in at most kDoubleRoom bytes.
  static char* scalar(char* d, const boost::json::value& v) {
    switch (v.kind()) {
      case boost::json::kind::null: std::memcpy(d, "null", 4); return d + 4;
      case boost::json::kind::bool_:
        if (v.get_bool()) {
          std::memcpy(d, "true", 4);
          return d + 4;
        }
        std::memcpy(d, "false", 5);
        return d + 5;
      case boost::json::kind::int64: return std::to_chars(d, d + 20, v.get_int64()).ptr;
      case boost::json::kind::uint64: return std::to_chars(d, d + 20, v.get_uint64()).ptr;
      case boost::json::kind::double_: {
        const double x = v.get_double();
        if (!std::isfinite(x)) {
          std::memcpy(d, "null", 4);
          return d + 4;
        }
        return write_double(d, x);
      }
      default: return d;
    }
  }

  // A string after an optional comma, and `extra` more bytes of room for what follows it.
  char* string_at(std::string_view text, bool comma, std::size_t extra) {
    if (text.size() <= kWholeStringLimit) {
      char* d = room(text.size() * 6 + 3 + extra);
      if (comma) *d++ = ',';
      return write_short_string(d, text, valid_);
    }
    char* d = room(2);
    if (comma) *d++ = ',';
    *d++ = '"';
    done(d);
    out_.resize(used_);
    valid_ &= append_escaped(out_, text);
    used_ = out_.size();
    d = room(1 + extra);
    *d++ = '"';
    return d;
  }
  void string(std::string_view text, bool comma, std::size_t extra) { done(string_at(text, comma, extra)); }

  void array(const boost::json::array& a, bool comma) {
    char* d = room(3);
    if (comma) *d++ = ',';
    *d++ = '[';
    if (a.empty()) {
      *d++ = ']';
      done(d);
      return;
    }
    done(d);
    bool first = true;
    for (const auto& element : a) {
      value(element, !first);
      first = false;
    }
    d = room(1);
    *d++ = ']';
    done(d);
  }

  void object(const boost::json::object& o, bool comma) {
    char* d = room(3);
    if (comma) *d++ = ',';
    *d++ = '{';
    if (o.empty()) {
      *d++ = '}';
      done(d);
      return;
    }
    done(d);
    bool first = true;
    for (const auto& entry : o) {
      const std::string_view key(entry.key().data(), entry.key().size());
      const boost::json::value& v = entry.value();
      switch (v.kind()) {
        case boost::json::kind::string: {
          // The key, its colon and the string in one reservation.
          const auto& s = v.get_string();
          const std::string_view text(s.data(), s.size());
          d = string_at(key, !first, 1 + (text.size() <= kWholeStringLimit ? text.size() * 6 + 2 : 0));
          *d++ = ':';
          done(d);
          string(text, false, 0);
          break;
        }
        case boost::json::kind::array:
        case boost::json::kind::object:
          d = string_at(key, !first, 1);
          *d++ = ':';
          done(d);
          value(v, false);
          break;
        default:
          d = string_at(key, !first, 1 + kDoubleRoom);
          *d++ = ':';
          done(scalar(d, v));
          break;
      }
      first = false;
    }
    d = room(1);
    *d++ = '}';
    done(d);
  }

  std::string& out_;
  std::size_t used_;
  bool valid_ = true;
};

}  // namespace

bool append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const bool valid = append_escaped(out, text);
  out.push_back('"');
  return valid;
}

void TextWriter::write_string(std::string_view text, bool as_key) {
  bool valid = true;
  const bool spaced = style_ == Style::indented;
  auto colon = [&](char* d) {
    if (!as_key) return d;
    *d++ = ':';
    if (spaced) *d++ = ' ';
    return d;
  };
  if (text.size() <= kWholeStringLimit) {
    emit(separator_room() + text.size() * 6 + 4, [&](char* d) { return colon(write_short_string(separator(d), text, valid)); });
  } else {
    emit(separator_room() + 1, [&](char* d) {
      d = separator(d);
      *d++ = '"';
      return d;
    });
    settle();
    valid = append_escaped(*out_, text);
    unsettle();
    emit(3, [&](char* d) {
      *d++ = '"';
      return colon(d);
    });
  }
  if (!valid) refuse_invalid_utf8();
}

void TextWriter::key(std::string_view name) {
  // A key takes the separator a value would; the value after it takes none.
  after_key_ = false;
  write_string(name, true);
  after_key_ = true;
}

void TextWriter::open(char bracket) {
  emit(separator_room() + 1, [&](char* d) {
    d = separator(d);
    *d++ = bracket;
    return d;
  });
  has_items_.push_back(0);
}

void TextWriter::close(char bracket) {
  const bool had_items = has_items_.back() != 0;
  has_items_.pop_back();
  emit(2 + 2 * has_items_.size(), [&](char* d) {
    if (had_items && style_ == Style::indented) d = newline_indent(d, has_items_.size());
    *d++ = bracket;
    return d;
  });
  flush_if_full();
}

void TextWriter::scalar(std::string_view text) {
  // Only the literals null, true and false: copied in four- and one-byte steps rather than a call.
  emit(separator_room() + 5, [&](char* d) {
    d = separator(d);
    std::memcpy(d, text.data(), 4);
    if (text.size() == 5) d[4] = text[4];
    return d + text.size();
  });
  flush_if_full();
}

void TextWriter::string(std::string_view text) {
  write_string(text, false);
  flush_if_full();
}

void TextWriter::u64(std::uint64_t value) {
  emit(separator_room() + 20, [&](char* d) {
    char* at = separator(d);
    return std::to_chars(at, at + 20, value).ptr;
  });
  flush_if_full();
}

void TextWriter::i64(std::int64_t value) {
  emit(separator_room() + 20, [&](char* d) {
    char* at = separator(d);
    return std::to_chars(at, at + 20, value).ptr;
  });
  flush_if_full();
}

void TextWriter::u128(unsigned __int128 value) {
  char digits[40];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  emit(separator_room() + static_cast<std::size_t>(n), [&](char* d) {
    d = separator(d);
    while (n > 0) *d++ = digits[--n];
    return d;
  });
  flush_if_full();
}

void TextWriter::f64(double value) {
  emit(separator_room() + kDoubleRoom, [&](char* d) {
    d = separator(d);
    if (!std::isfinite(value)) {
      std::memcpy(d, "null", 4);
      return d + 4;
    }
    return write_double(d, value);
  });
  flush_if_full();
}

void TextWriter::value(const boost::json::value& v) {
  if (padded_) return value_tree(v);
  if (style_ == Style::compact && sink_ == nullptr) {
    emit(separator_room(), [&](char* d) { return separator(d); });
    bool valid;
    {
      CompactValueWriter writer(*out_);
      writer.value(v, false);
      valid = writer.valid();
    }
    if (!valid) refuse_invalid_utf8();
    return;
  }
  padded_ = true;
  used_ = out_->size();
  value_tree(v);
  out_->resize(used_);
  padded_ = false;
  flush_if_full();
}

void TextWriter::value_tree(const boost::json::value& v) {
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
      for (const auto& element : v.get_array()) value_tree(element);
      end_array();
      return;
    case boost::json::kind::object:
      begin_object();
      for (const auto& entry : v.get_object()) {
        key(std::string_view(entry.key().data(), entry.key().size()));
        value_tree(entry.value());
      }
      end_object();
      return;
  }
}

void TextWriter::flush() {
  settle();
  if (status_ && !own_.empty()) status_ = sink_->write(own_);
  own_.clear();
  unsettle();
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
