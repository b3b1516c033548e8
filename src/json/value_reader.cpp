/*
 * Turns JSON text into a boost::json::value by recursive descent: the TextReader supplies tokens
 * and errors, and a value stack holds finished children until their container closes. Scalars are
 * pushed as they are read; a closing array or object replaces its children with one value, so a
 * complete read leaves a single value to release. A failure at any depth returns through TRY and
 * drops the partial result.
 */
#include "json/value_reader.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include "json/error_text.hpp"

namespace tolvek::json {
namespace {

class Builder {
 public:
  // The stack's own scratch space uses the default allocator; only the value built uses `storage`.
  Builder(TextReader& reader, boost::json::storage_ptr storage) : r_(reader) { stack_.reset(std::move(storage)); }

  Status value() {
    int c = r_.peek();
    switch (c) {
      case -1: return fail(r_.error_peek(syntax::eof_value));
      case 'n':
        TRY(r_.read_literal("null"));
        stack_.push_null();
        return {};
      case 't':
        TRY(r_.read_literal("true"));
        stack_.push_bool(true);
        return {};
      case 'f':
        TRY(r_.read_literal("false"));
        stack_.push_bool(false);
        return {};
      case '"': {
        auto s = TRY(r_.read_string());
        stack_.push_string(boost::json::string_view(s.data(), s.size()));
        return {};
      }
      case '[': return array();
      case '{': return object();
      default: break;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      Number n;
      TRY(r_.read_number(n));
      push(n);
      return {};
    }
    return fail(r_.error_peek(syntax::expected_value));
  }

  boost::json::value release() { return stack_.release(); }

 private:
  void push(const Number& n) {
    switch (n.kind) {
      case NumberKind::unsigned_integer:
        // Integers that fit are stored signed: 9223372036854775807 becomes an int64,
        // 9223372036854775808 a uint64.
        if (n.u <= static_cast<std::uint64_t>(INT64_MAX)) {
          stack_.push_int64(static_cast<std::int64_t>(n.u));
        } else {
          stack_.push_uint64(n.u);
        }
        break;
      case NumberKind::signed_integer: stack_.push_int64(n.i); break;
      case NumberKind::floating: stack_.push_double(n.d); break;
    }
  }

  // An element or member value: a plain number (most of the values of numeric data) is read here,
  // without a call for the value.
  Status element() {
    Number n;
    if (r_.read_plain_number(n)) {
      push(n);
      return {};
    }
    return value();
  }

  Status array() {
    TRY(r_.enter());
    r_.bump();
    std::size_t count = 0;
    bool first = true;
    for (;;) {
      auto more = TRY(r_.next_element(first));
      if (!more) break;
      bool pending;
      // A run of plain numbers is pushed straight from the reader; `pending` then tells whether an
      // element is left that needs value().
      count += r_.read_plain_numbers([this](const Number& n) { push(n); }, pending);
      if (pending) {
        TRY(value());
        ++count;
      }
    }
    r_.bump();
    r_.leave();
    // Takes the top `count` values off the stack, so a count that differs from the pushes would
    // swallow an outer container's values or strand some of these.
    stack_.push_array(count);
    return {};
  }

  Status object() {
    TRY(r_.enter());
    r_.bump();
    std::size_t count = 0;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = TRY(r_.next_key(first, key));
      if (!more) break;
      // Pushed before its value because push_object expects keys and values in turn. `count` is of
      // pairs: {"a":1,"b":2} makes four pushes but counts 2.
      stack_.push_key(boost::json::string_view(key.data(), key.size()));
      TRY(r_.object_colon());
      TRY(element());
      ++count;
    }
    r_.bump();
    r_.leave();
    stack_.push_object(count);
    return {};
  }

  TextReader& r_;
  boost::json::value_stack stack_;
};

}  // namespace

Result<boost::json::value> read_value(TextReader& reader, boost::json::storage_ptr storage) {
  Builder builder(reader, std::move(storage));
  TRY(builder.value());
  return builder.release();
}

Result<boost::json::value> parse(std::string_view text, int depth_limit, boost::json::storage_ptr storage) {
  TextReader reader(text, depth_limit);
  auto value = read_value(reader, std::move(storage));
  if (!value) return value;
  // read_value stops right after the value, so a text such as `1 2` is refused only here.
  TRY(reader.finish());
  return value;
}

}  // namespace tolvek::json

namespace tolvek::json {

// The returned value's storage pointer shares ownership of the arena, which therefore outlives
// this call.
Result<boost::json::value> parse_document(std::string_view text, int depth_limit) {
  // A first block of about the text's size: most documents then need one or two more at most.
  return parse(text, depth_limit, boost::json::make_shared_resource<boost::json::monotonic_resource>(text.size() + 1024));
}

}  // namespace tolvek::json
