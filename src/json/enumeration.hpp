#pragma once
// Closed enumerations travel as the JSON string of their wire name. Readers also take an object
// whose only key is the name and whose value is null; writers never write that form. A name outside
// the table is an "unknown variant" failure listing every accepted name; it is never mapped to a
// default.

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "json/scalar_codecs.hpp"

namespace tolvek::json {

template <class E>
struct EnumName {
  std::string_view text;
  E value;
};

// Names in table order. A later name for a value already named is a further name: read as that
// value, never written.
template <class E, std::size_t N>
struct EnumSpec {
  std::array<EnumName<E>, N> names;
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enumeration(const EnumName<E> (&names)[N]) {
  EnumSpec<E, N> table{};
  for (std::size_t i = 0; i < N; ++i) table.names[i] = names[i];
  return table;
}

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires { json_enum(std::type_identity<E>{}); };

template <class E>
struct EnumCodec {
  using value_type = E;
  static constexpr auto table = json_enum(std::type_identity<E>{});
  static constexpr std::size_t count = table.names.size();
  static constexpr std::array<std::string_view, count> accepted = [] {
    std::array<std::string_view, count> out{};
    for (std::size_t i = 0; i < count; ++i) out[i] = table.names[i].text;
    return out;
  }();

  static std::optional<E> find(std::string_view name) {
    for (const auto& n : table.names) {
      if (n.text.size() == name.size() && std::memcmp(n.text.data(), name.data(), name.size()) == 0) {
        return n.value;
      }
    }
    return std::nullopt;
  }
  static std::string_view name(E value) {
    for (const auto& n : table.names) {
      if (n.value == value) return n.text;
    }
    return {};
  }

  static Status read(TextReader& r, E& out) {
    int c = r.peek();
    if (c == '"') {
      auto text = TRY(r.read_string());
      auto value = find(text);
      if (!value) return fail(r.error_here(unknown_variant(text, accepted)));
      out = *value;
      return {};
    }
    if (c == '{') {
      TRY(r.enter());
      r.bump();
      int k = r.peek();
      if (k < 0) return fail(r.error_peek(syntax::eof_object));
      if (k == '}') return fail(r.error_peek(syntax::expected_value));
      if (k != '"') return fail(r.error_peek(syntax::key_must_be_string));
      auto text = TRY(r.read_string());
      auto value = find(text);
      if (!value) return fail(r.error_here(unknown_variant(text, accepted)));
      TRY(r.object_colon());
      int v = r.peek();
      if (v < 0) return fail(r.error_peek(syntax::eof_value));
      if (v != 'n') return fail(r.invalid_type(expect::unit));
      TRY(r.read_literal("null"));
      int close = r.peek();
      if (close < 0) return fail(r.error_here(syntax::eof_object));
      if (close != '}') return fail(r.error_here(syntax::expected_value));
      r.bump();
      r.leave();
      out = *value;
      return {};
    }
    if (c < 0) return fail(r.error_peek(syntax::eof_value));
    return fail(r.error_peek(syntax::expected_value));
  }

  static Status read(const boost::json::value& v, E& out, ValueMode) {
    if (v.is_string()) {
      auto text = detail::view(v.get_string());
      auto value = find(text);
      if (!value) return fail(unknown_variant(text, accepted));
      out = *value;
      return {};
    }
    if (v.is_object()) {
      const auto& object = v.get_object();
      if (object.size() != 1) return fail(invalid_value(describe_map(), expect::single_key_map));
      const auto& entry = *object.begin();
      auto text = detail::view(entry.key());
      auto value = find(text);
      if (!value) return fail(unknown_variant(text, accepted));
      if (!entry.value().is_null()) return fail(invalid_type(describe(entry.value()), expect::unit));
      out = *value;
      return {};
    }
    return fail(invalid_type(describe(v), expect::string_or_map));
  }

  template <class Out>
  static void write(Out& out, E value) {
    out.string(name(value));
  }
};

template <DeclaredEnum E>
struct Codec<E> : EnumCodec<E> {};

// The wire name of a member, and the member of a wire name (further names included).
template <DeclaredEnum E>
std::string_view enum_name(E value) {
  return EnumCodec<E>::name(value);
}
template <DeclaredEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  return EnumCodec<E>::find(name);
}

}  // namespace tolvek::json
