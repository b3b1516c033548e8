#pragma once
// Codec<T>: how one C++ type is read from JSON text (through TextReader), read from a parsed
// boost::json::value, and written (to a TextWriter or a ValueBuilder). This header holds the
// primary template and the codecs of scalars and containers; records, enumerations and unions have
// their own headers. Every codec has the same shape:
//
//   using value_type = T;
//   static Status read(TextReader&, T& out);                          // `out` is value-initialized
//   static Status read(const boost::json::value&, T& out, ValueMode);
//   template <class Out> static void write(Out&, const T&);          // Out: TextWriter or ValueBuilder

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/error_text.hpp"
#include "json/text_reader.hpp"
#include "json/value_reader.hpp"

namespace tolvek::json {

// How a parsed value reached the reader: as a parsed document (command arguments, repaired files),
// or buffered while an enclosing union looked for its variant. Only the surplus-array wording differs.
enum class ValueMode : std::uint8_t { parsed, buffered };

template <class T>
struct Codec;

namespace detail {

inline std::string_view view(boost::json::string_view s) { return {s.data(), s.size()}; }

inline bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// The text failure when a value of the wrong kind stands where `expected` was wanted.
inline Status wrong_type(TextReader& r, std::string_view expected) {
  if (r.peek() < 0) return fail(r.error_peek(syntax::eof_value));
  return fail(r.invalid_type(expected));
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

// ---- booleans and strings -------------------------------------------------------------------

template <>
struct Codec<bool> {
  using value_type = bool;
  static Status read(TextReader& r, bool& out) {
    int c = r.peek();
    if (c == 't') {
      out = true;
      return r.read_literal("true");
    }
    if (c == 'f') {
      out = false;
      return r.read_literal("false");
    }
    return detail::wrong_type(r, expect::boolean);
  }
  static Status read(const boost::json::value& v, bool& out, ValueMode) {
    if (!v.is_bool()) return fail(invalid_type(describe(v), expect::boolean));
    out = v.get_bool();
    return {};
  }
  template <class Out>
  static void write(Out& out, bool value) {
    out.boolean(value);
  }
};

template <>
struct Codec<std::string> {
  using value_type = std::string;
  static Status read(TextReader& r, std::string& out) {
    if (r.peek() != '"') return detail::wrong_type(r, expect::string);
    auto text = TRY(r.read_string());
    out.assign(text);
    return {};
  }
  static Status read(const boost::json::value& v, std::string& out, ValueMode) {
    if (!v.is_string()) return fail(invalid_type(describe(v), expect::string));
    out.assign(detail::view(v.get_string()));
    return {};
  }
  template <class Out>
  static void write(Out& out, const std::string& value) {
    out.string(value);
  }
};

// ---- numbers ----------------------------------------------------------------------------------

// An integer of type I whose failures expect `Name` ("u8", "u64", "usize", "i64", ...). Only integers
// without fraction or exponent are accepted; out-of-range integers are invalid values, floating point
// (including integers beyond 64 bits) is an invalid type.
template <class I, const std::string_view& Name>
struct IntegerCodec {
  using value_type = I;
  using limits = std::numeric_limits<I>;

  static Status check_unsigned(std::uint64_t u, I& out, std::string* error) {
    if (u > static_cast<std::uint64_t>(limits::max())) {
      *error = invalid_value(describe_u64(u), Name);
      return fail("");
    }
    out = static_cast<I>(u);
    return {};
  }
  static Status check_signed(std::int64_t i, I& out, std::string* error) {
    if constexpr (std::is_unsigned_v<I>) {
      if (i < 0) {
        *error = invalid_value(describe_i64(i), Name);
        return fail("");
      }
      return check_unsigned(static_cast<std::uint64_t>(i), out, error);
    } else {
      if (i < static_cast<std::int64_t>(limits::min()) || i > static_cast<std::int64_t>(limits::max())) {
        *error = invalid_value(describe_i64(i), Name);
        return fail("");
      }
      out = static_cast<I>(i);
      return {};
    }
  }

  static Status read(TextReader& r, I& out) {
    if (!detail::starts_number(r.peek())) return detail::wrong_type(r, Name);
    auto n = TRY(r.read_number());
    std::string error;
    Status ok;
    switch (n.kind) {
      case NumberKind::unsigned_integer: ok = check_unsigned(n.u, out, &error); break;
      case NumberKind::signed_integer: ok = check_signed(n.i, out, &error); break;
      case NumberKind::floating: return fail(r.error_here(invalid_type(describe_double(n.d), Name)));
    }
    if (!ok) return fail(r.error_here(error));
    return {};
  }
  static Status read(const boost::json::value& v, I& out, ValueMode) {
    std::string error;
    Status ok;
    switch (v.kind()) {
      case boost::json::kind::uint64: ok = check_unsigned(v.get_uint64(), out, &error); break;
      case boost::json::kind::int64: ok = check_signed(v.get_int64(), out, &error); break;
      default: return fail(invalid_type(describe(v), Name));
    }
    if (!ok) return fail(error);
    return {};
  }
  template <class Out>
  static void write(Out& out, I value) {
    if constexpr (std::is_unsigned_v<I>) {
      out.u64(value);
    } else {
      out.i64(value);
    }
  }
};

template <>
struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, expect::u8> {};
template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, expect::u16> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, expect::u32> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, expect::u64> {};
template <>
struct Codec<std::int32_t> : IntegerCodec<std::int32_t, expect::i32> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t, expect::i64> {};

// Durations held as unsigned 128-bit counts: written in full; read from integers of the JSON
// reader's unsigned 64-bit range.
template <>
struct Codec<unsigned __int128> {
  using value_type = unsigned __int128;
  static Status read(TextReader& r, unsigned __int128& out) {
    std::uint64_t narrow = 0;
    TRY(IntegerCodec<std::uint64_t, expect::u128>::read(r, narrow));
    out = narrow;
    return {};
  }
  static Status read(const boost::json::value& v, unsigned __int128& out, ValueMode mode) {
    std::uint64_t narrow = 0;
    TRY(IntegerCodec<std::uint64_t, expect::u128>::read(v, narrow, mode));
    out = narrow;
    return {};
  }
  template <class Out>
  static void write(Out& out, unsigned __int128 value) {
    out.u128(value);
  }
};

// An unsigned 64-bit size: the same numbers as u64, with "usize" in its failures.
using SizeCodec = IntegerCodec<std::uint64_t, expect::usize>;

// A 64-bit float from any JSON number; written in the shortest round-trip form, null when not finite.
template <>
struct Codec<double> {
  using value_type = double;
  static Status read(TextReader& r, double& out) {
    if (!detail::starts_number(r.peek())) return detail::wrong_type(r, expect::f64);
    auto n = TRY(r.read_number());
    switch (n.kind) {
      case NumberKind::unsigned_integer: out = static_cast<double>(n.u); break;
      case NumberKind::signed_integer: out = static_cast<double>(n.i); break;
      case NumberKind::floating: out = n.d; break;
    }
    return {};
  }
  static Status read(const boost::json::value& v, double& out, ValueMode) {
    switch (v.kind()) {
      case boost::json::kind::uint64: out = static_cast<double>(v.get_uint64()); return {};
      case boost::json::kind::int64: out = static_cast<double>(v.get_int64()); return {};
      case boost::json::kind::double_: out = v.get_double(); return {};
      default: return fail(invalid_type(describe(v), expect::f64));
    }
  }
  template <class Out>
  static void write(Out& out, double value) {
    out.f64(value);
  }
};

// Any JSON value, kept as it is.
template <>
struct Codec<boost::json::value> {
  using value_type = boost::json::value;
  static Status read(TextReader& r, boost::json::value& out) {
    auto v = TRY(read_value(r));
    out = std::move(v);
    return {};
  }
  static Status read(const boost::json::value& v, boost::json::value& out, ValueMode) {
    out = v;
    return {};
  }
  template <class Out>
  static void write(Out& out, const boost::json::value& value) {
    out.value(value);
  }
};

// ---- containers -------------------------------------------------------------------------------

// An optional value: null (and, in a record, an absent key) is none; written as null when none.
template <class C>
struct OptionalCodec {
  using value_type = std::optional<typename C::value_type>;
  static Status read(TextReader& r, value_type& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_literal("null");
    }
    return C::read(r, out.emplace());
  }
  static Status read(const boost::json::value& v, value_type& out, ValueMode mode) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return C::read(v, out.emplace(), mode);
  }
  template <class Out>
  static void write(Out& out, const value_type& value) {
    if (value) {
      C::write(out, *value);
    } else {
      out.null();
    }
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<Codec<T>> {};

// A list from a JSON array; the first failing element fails the list with its own message.
template <class C>
struct ListCodec {
  using value_type = std::vector<typename C::value_type>;
  static Status read(TextReader& r, value_type& out) {
    if (r.peek() != '[') return detail::wrong_type(r, expect::sequence);
    TRY(r.enter());
    r.bump();
    bool first = true;
    for (;;) {
      auto more = TRY(r.next_element(first));
      if (!more) break;
      TRY(C::read(r, out.emplace_back()));
    }
    r.bump();
    r.leave();
    return {};
  }
  static Status read(const boost::json::value& v, value_type& out, ValueMode mode) {
    if (!v.is_array()) return fail(invalid_type(describe(v), expect::sequence));
    const auto& array = v.get_array();
    out.reserve(array.size());
    for (const auto& element : array) {
      TRY(C::read(element, out.emplace_back(), mode));
    }
    return {};
  }
  template <class Out>
  static void write(Out& out, const value_type& value) {
    out.begin_array();
    for (const auto& element : value) C::write(out, element);
    out.end_array();
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<Codec<T>> {};

// A map from a JSON object with text keys; a key given twice keeps the later value, also in text.
// std::map writes its keys sorted by their bytes; std::unordered_map in no defined order.
template <class M, class C>
struct MapCodec {
  using value_type = M;
  static Status read(TextReader& r, M& out) {
    if (r.peek() != '{') return detail::wrong_type(r, expect::map);
    TRY(r.enter());
    r.bump();
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = TRY(r.next_key(first, key));
      if (!more) break;
      std::string name(key);
      TRY(r.object_colon());
      typename C::value_type value{};
      TRY(C::read(r, value));
      out.insert_or_assign(std::move(name), std::move(value));
    }
    r.bump();
    r.leave();
    return {};
  }
  static Status read(const boost::json::value& v, M& out, ValueMode mode) {
    if (!v.is_object()) return fail(invalid_type(describe(v), expect::map));
    for (const auto& entry : v.get_object()) {
      typename C::value_type value{};
      TRY(C::read(entry.value(), value, mode));
      out.insert_or_assign(std::string(detail::view(entry.key())), std::move(value));
    }
    return {};
  }
  template <class Out>
  static void write(Out& out, const M& value) {
    out.begin_object();
    for (const auto& [key, element] : value) {
      out.key(key);
      C::write(out, element);
    }
    out.end_object();
  }
};

template <class V>
struct Codec<std::map<std::string, V>> : MapCodec<std::map<std::string, V>, Codec<V>> {};
template <class V>
struct Codec<std::unordered_map<std::string, V>> : MapCodec<std::unordered_map<std::string, V>, Codec<V>> {};

}  // namespace tolvek::json
