#pragma once
// Unions: a struct holding one std::variant member.
//
// Internally tagged: an object whose tag key (anywhere among the keys) names the variant; the other
// keys are the variant record's fields. Read from text, the object is buffered first, so the variant
// is read with the buffered wording and failures point at the object's closing brace.
//
// Untagged: the first alternative that reads the (buffered) value wins; when none does, "data did not
// match any variant of untagged enum <name>".

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "json/record.hpp"

namespace tolvek::json {

template <class T, class V, std::size_t N>
struct TaggedUnionSpec {
  V T::*member;
  std::string_view name;
  std::string_view tag;
  std::array<std::string_view, N> variants;  // one wire name per alternative, in order
};

template <class T, class V>
struct UntaggedUnionSpec {
  V T::*member;
  std::string_view name;
};

template <class T, class V, std::size_t N>
constexpr TaggedUnionSpec<T, V, N> tagged_union(V T::*member, std::string_view name, std::string_view tag,
                                                const std::string_view (&variants)[N]) {
  static_assert(std::variant_size_v<V> == N, "one wire name per alternative");
  TaggedUnionSpec<T, V, N> spec{member, name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) spec.variants[i] = variants[i];
  return spec;
}

template <class T, class V>
constexpr UntaggedUnionSpec<T, V> untagged_union(V T::*member, std::string_view name) {
  return {member, name};
}

template <class T>
concept DeclaredUnion = requires { json_union(std::type_identity<T>{}); };

namespace detail {

template <class S>
struct is_tagged : std::false_type {};
template <class T, class V, std::size_t N>
struct is_tagged<TaggedUnionSpec<T, V, N>> : std::true_type {};

// Reads a buffered value from text, then reads it again with `read_buffered`; failures of the second
// read point at the last byte of the value.
template <class Fn>
Status read_buffered_from_text(TextReader& r, Fn&& read_buffered) {
  auto v = read_value(r);
  if (!v) return std::unexpected(std::move(v.error()));
  auto ok = read_buffered(*v);
  if (ok) return ok;
  std::size_t end = r.offset();
  if (v->is_object() || v->is_array()) r.seek(end - 1);
  std::string message = r.error_here(ok.error());
  r.seek(end);
  return fail(std::move(message));
}

}  // namespace detail

template <class T>
struct UnionCodec {
  using value_type = T;
  static constexpr auto spec = json_union(std::type_identity<T>{});
  static constexpr bool tagged = detail::is_tagged<std::remove_cv_t<decltype(spec)>>::value;
  using Variant = std::remove_cvref_t<decltype(std::declval<T&>().*(spec.member))>;
  static constexpr std::size_t count = std::variant_size_v<Variant>;

  template <std::size_t I>
  static Status read_alternative(const boost::json::value& v, T& out) {
    using Alt = std::variant_alternative_t<I, Variant>;
    Alt alt{};
    Status ok;
    if constexpr (tagged) {
      ok = RecordCodec<Alt>::read(v, alt, ValueMode::buffered, spec.tag);
    } else {
      ok = Codec<Alt>::read(v, alt, ValueMode::buffered);
    }
    if (ok) (out.*(spec.member)).template emplace<I>(std::move(alt));
    return ok;
  }

  template <std::size_t... I>
  static Status read_index(std::size_t index, const boost::json::value& v, T& out, std::index_sequence<I...>) {
    Status result;
    ((index == I ? (result = read_alternative<I>(v, out), true) : false) || ...);
    return result;
  }

  static Status read(const boost::json::value& v, T& out, ValueMode = ValueMode::parsed) {
    if constexpr (tagged) {
      if (!v.is_object()) {
        return fail(invalid_type(describe(v), fmt::format("internally tagged enum {}", spec.name)));
      }
      const auto& object = v.get_object();
      auto it = object.find(boost::json::string_view(spec.tag.data(), spec.tag.size()));
      if (it == object.end()) return fail(missing_field(spec.tag));
      if (!it->value().is_string()) return fail(invalid_type(describe(it->value()), "variant identifier"));
      auto name = detail::view(it->value().get_string());
      for (std::size_t i = 0; i < count; ++i) {
        if (spec.variants[i] == name) return read_index(i, v, out, std::make_index_sequence<count>{});
      }
      return fail(unknown_variant(name, spec.variants));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        if (read_index(i, v, out, std::make_index_sequence<count>{})) return {};
      }
      return fail(fmt::format("data did not match any variant of untagged enum {}", spec.name));
    }
  }

  static Status read(TextReader& r, T& out) {
    return detail::read_buffered_from_text(r, [&](const boost::json::value& v) { return read(v, out); });
  }

  template <class Out>
  static void write(Out& out, const T& value) {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (tagged) {
            constexpr std::size_t index = index_of<Alt>(std::make_index_sequence<count>{});
            out.begin_object();
            out.key(spec.tag);
            out.string(spec.variants[index]);
            RecordCodec<Alt>::write_fields(out, alt);
            out.end_object();
          } else {
            Codec<Alt>::write(out, alt);
          }
        },
        value.*(spec.member));
  }

 private:
  template <class Alt, std::size_t... I>
  static constexpr std::size_t index_of(std::index_sequence<I...>) {
    std::size_t index = 0;
    ((std::is_same_v<Alt, std::variant_alternative_t<I, Variant>> ? (index = I, true) : false) || ...);
    return index;
  }
};

template <DeclaredUnion T>
struct Codec<T> : UnionCodec<T> {};

}  // namespace tolvek::json
