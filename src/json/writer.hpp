#pragma once
// Streaming JSON writers. TextWriter writes compact or indented text into memory or through a
// fallible Sink; ValueBuilder builds a boost::json::value. Both take the same calls, so a record's
// writer is one template over either output, and text written from a built value is byte-identical
// to text written directly.
//
// Layout: compact text has no white space; indented text puts each member or element on its own line
// two spaces deeper than the line that opens it, writes ": " after a key, "[]" / "{}" for empty
// containers and no line break after the last closing bracket. Strings escape only '"', '\\' and
// control characters below 0x20 (\b \t \n \f \r, others as \u00xx in lower case); everything else,
// "/" and non-ASCII text included, is written unchanged. Non-finite floats are written as null.
//
// Text that is not valid UTF-8 would make a file that no reader takes back, so it is never written:
// each byte that starts no well-formed sequence is written as U+FFFD instead, and the writer fails
// with "string to write is not valid UTF-8". Through a sink nothing more is handed on after that (a
// file being written is refused); in memory the text is complete and `finish()` reports the failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"

namespace tolvek::json {

enum class Style : std::uint8_t { compact, indented };

// A destination that can refuse output (a capped file, a socket). Writers hand it their output in
// order, in pieces, and stop at its first failure, which they pass up unchanged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// Appends `text` as a JSON string (quotes included); false when `text` was not valid UTF-8 (see
// above: the bad bytes were written as U+FFFD).
bool append_string(std::string& out, std::string_view text);

class TextWriter {
 public:
  // Into memory: appends to `out`; cannot fail.
  explicit TextWriter(std::string& out, Style style = Style::compact) : out_(&out), style_(style) {}
  // Through `sink`, in pieces of about `chunk` bytes.
  explicit TextWriter(Sink& sink, Style style = Style::compact, std::size_t chunk = 8192)
      : out_(&own_), sink_(&sink), chunk_(chunk), style_(style) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  void null() { scalar("null"); }
  void boolean(bool value) { scalar(value ? "true" : "false"); }
  void string(std::string_view text);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void u128(unsigned __int128 value);
  void f64(double value);
  // A parsed value, written through the same rules.
  void value(const boost::json::value& value);

  // Hands the rest to the sink; the first failure of the writer or of the sink, if any.
  Status finish();
  bool failed() const { return !status_; }

 private:
  void open(char bracket);
  void close(char bracket);
  void scalar(std::string_view literal);
  template <class Fill>
  void emit(std::size_t most, Fill&& fill);
  // The comma and line break before a value or key (none after a key), at most separator_room().
  std::size_t separator_room() const;
  char* separator(char* d);
  static char* newline_indent(char* d, std::size_t level);
  void write_string(std::string_view text, bool as_key);
  void refuse_invalid_utf8();
  void flush_if_full() {
    if (sink_ != nullptr && (padded_ ? used_ : out_->size()) >= chunk_) flush();
  }
  void value_tree(const boost::json::value& value);
  void settle();
  void unsettle();
  void flush();

  std::string* out_;
  std::string own_;
  Sink* sink_ = nullptr;
  std::size_t chunk_ = 0;
  Style style_;
  Status status_;
  // Per open container: whether it already holds a member or element (1) or not yet (0).
  std::vector<std::uint8_t> has_items_;
  bool after_key_ = false;
  // See emit(): whether a value is being written into a padded string, and where its text ends.
  bool padded_ = false;
  std::size_t used_ = 0;
};

// Builds a boost::json::value whose objects keep the order in which keys were written.
class ValueBuilder {
 public:
  void begin_object();
  void end_object() { stack_.pop_back(); }
  void begin_array();
  void end_array() { stack_.pop_back(); }
  void key(std::string_view name) { key_.assign(name); }
  void null() { slot() = nullptr; }
  void boolean(bool value) { slot() = value; }
  void string(std::string_view text) { slot() = boost::json::string_view(text.data(), text.size()); }
  void u64(std::uint64_t value);
  void i64(std::int64_t value) { slot() = value; }
  // Above the unsigned 64-bit range a parsed value can only hold the nearest float.
  void u128(unsigned __int128 value);
  void f64(double value);
  void value(const boost::json::value& value) { slot() = value; }

  boost::json::value release() { return std::move(root_); }

 private:
  boost::json::value& slot();

  boost::json::value root_;
  std::vector<boost::json::value*> stack_;
  std::string key_;
};

// An optional scalar on either writer: the value, or null when there is none.
template <class Out>
void optional_string(Out& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

template <class Out>
void optional_f64(Out& w, const std::optional<double>& value) {
  if (value) {
    w.f64(*value);
  } else {
    w.null();
  }
}

// Whole-value text forms.
std::string serialize(const boost::json::value& value, Style style = Style::compact);

}  // namespace tolvek::json
