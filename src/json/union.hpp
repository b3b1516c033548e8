#pragma once
// Unions: a struct holding one std::variant member.
//
// Internally tagged: an object whose tag key (anywhere among the keys) names the variant; the other
// keys are the variant record's fields. Or an array: the tag first, then the variant's values in
// order. The members are buffered until the tag is known, so the variant is read with the buffered
// wording ("N elements in sequence"), and failures from text point at the closing bracket.
//
// Untagged: the first alternative that reads the (buffered) value wins; when none does, "data did not
// match any variant of untagged enum <name>".

#include <array>
#include <optional>
#include <utility>
#include <vector>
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
  TaggedUnionSpec<T, V, N> table{member, name, tag, {}};
  for (std::size_t i = 0; i < N; ++i) table.variants[i] = variants[i];
  return table;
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
  auto v = TRY(read_value(r));
  auto ok = read_buffered(v);
  if (ok) return ok;
  std::size_t end = r.offset();
  if (v.is_object() || v.is_array()) r.seek(end - 1);
  std::string message = r.error_here(ok.error());
  r.seek(end);
  return fail(std::move(message));
}

}  // namespace detail

template <class T>
struct UnionCodec {
  using value_type = T;
  static constexpr auto table = json_union(std::type_identity<T>{});
  static constexpr bool tagged = detail::is_tagged<std::remove_cv_t<decltype(table)>>::value;
  using Variant = std::remove_cvref_t<decltype(std::declval<T&>().*(table.member))>;
  static constexpr std::size_t count = std::variant_size_v<Variant>;
  using Held = std::vector<std::pair<std::string, boost::json::value>>;

  // Calls fn(std::in_place_index<I>) for the alternative `index`.
  template <class Fn>
  static Status with_alternative(std::size_t index, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Status result;
      (void)((index == I ? (result = fn(std::in_place_index<I>), true) : false) || ...);
      return result;
    }(std::make_index_sequence<count>{});
  }

  // Reads alternative `index` with `read(alt)` and stores it in `out` when that succeeds.
  template <class Read>
  static Status read_into(std::size_t index, T& out, Read&& read) {
    return with_alternative(index, [&]<std::size_t I>(std::in_place_index_t<I>) -> Status {
      std::variant_alternative_t<I, Variant> alt{};
      TRY(read(alt));
      (out.*(table.member)).template emplace<I>(std::move(alt));
      return {};
    });
  }

  static std::optional<std::size_t> variant_index(std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (table.variants[i] == name) return i;
    }
    return std::nullopt;
  }

  // The tag's value: a string naming one of the variants.
  static Result<std::size_t> tag_index(const boost::json::value& v) {
    if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
    auto name = detail::view(v.get_string());
    auto index = variant_index(name);
    if (!index) return fail(unknown_variant(name, table.variants));
    return *index;
  }

  static Result<std::size_t> tag_index(TextReader& r) {
    int c = r.peek();
    if (c != '"') {
      if (c < 0) return fail(r.error_peek(syntax::eof_value));
      return fail(r.invalid_type("variant identifier"));
    }
    auto name = TRY(r.read_string());
    auto index = variant_index(name);
    if (!index) return fail(r.error_here(unknown_variant(name, table.variants)));
    return *index;
  }

  static std::string expecting() { return fmt::format("internally tagged enum {}", table.name); }

  static Status read(const boost::json::value& v, T& out, ValueMode = ValueMode::parsed) {
    if constexpr (tagged) {
      if (v.is_object()) {
        const auto& object = v.get_object();
        auto it = object.find(boost::json::string_view(table.tag.data(), table.tag.size()));
        if (it == object.end()) return fail(missing_field(table.tag));
        auto index = TRY(tag_index(it->value()));
        return read_into(index, out, [&](auto& alt) {
          return RecordCodec<std::remove_cvref_t<decltype(alt)>>::read(v, alt, ValueMode::buffered, table.tag);
        });
      }
      if (v.is_array()) {
        const auto& array = v.get_array();
        if (array.empty()) return fail(missing_field(table.tag));
        auto index = TRY(tag_index(array[0]));
        return read_into(index, out, [&](auto& alt) {
          return RecordCodec<std::remove_cvref_t<decltype(alt)>>::read_elements(array.data() + 1, array.size() - 1,
                                                                               alt, ValueMode::buffered);
        });
      }
      return fail(invalid_type(describe(v), expecting()));
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        auto ok = read_into(i, out, [&](auto& alt) {
          return Codec<std::remove_cvref_t<decltype(alt)>>::read(v, alt, ValueMode::buffered);
        });
        if (ok) return {};
      }
      return fail(fmt::format("data did not match any variant of untagged enum {}", table.name));
    }
  }

  static Status read(TextReader& r, T& out) {
    if constexpr (tagged) {
      int c = r.peek();
      if (c == '{') return read_object_text(r, out);
      if (c == '[') return read_array_text(r, out);
      if (c < 0) return fail(r.error_peek(syntax::eof_value));
      return fail(r.invalid_type(expecting()));
    } else {
      return detail::read_buffered_from_text(r, [&](const boost::json::value& v) { return read(v, out); });
    }
  }

  template <class Out>
  static void write(Out& out, const T& value) {
    std::visit(
        [&](const auto& alt) {
          using Alt = std::remove_cvref_t<decltype(alt)>;
          if constexpr (tagged) {
            constexpr std::size_t index = index_of<Alt>(std::make_index_sequence<count>{});
            out.begin_object();
            out.key(table.tag);
            out.string(table.variants[index]);
            RecordCodec<Alt>::write_fields(out, alt);
            out.end_object();
          } else {
            Codec<Alt>::write(out, alt);
          }
        },
        value.*(table.member));
  }

 private:
  // The object form from text: the tag is checked where it stands; the other members are held, in
  // order and with repeated keys, and read as the variant once the object ends.
  static Status read_object_text(TextReader& r, T& out) {
    TRY(r.enter());
    r.bump();
    std::optional<std::size_t> index;
    Held held;
    bool first = true;
    std::string_view key;
    for (;;) {
      auto more = TRY(r.next_key(first, key));
      if (!more) break;
      if (key == table.tag) {
        if (index) return fail(r.error_here(duplicate_field(table.tag)));
        TRY(r.object_colon());
        auto found = TRY(tag_index(r));
        index = found;
        continue;
      }
      std::string name(key);
      TRY(r.object_colon());
      auto value = TRY(read_value(r));
      held.emplace_back(std::move(name), std::move(value));
    }
    if (!index) return fail(r.error_here(missing_field(table.tag)));
    auto ok = read_into(*index, out, [&](auto& alt) {
      return RecordCodec<std::remove_cvref_t<decltype(alt)>>::read_members(
          [&](auto&& fn) -> Status {
            for (const auto& [name, value] : held) {
              TRY(fn(name, value));
            }
            return {};
          },
          alt, ValueMode::buffered);
    });
    if (!ok) return fail(r.error_here(ok.error()));
    r.bump();
    r.leave();
    return {};
  }

  // The array form from text: the tag first, then the variant's values in order.
  static Status read_array_text(TextReader& r, T& out) {
    TRY(r.enter());
    r.bump();
    bool first = true;
    const bool any = TRY(r.next_element(first));
    if (!any) return fail(r.error_here(missing_field(table.tag)));
    auto index = TRY(tag_index(r));
    std::vector<boost::json::value> elements;
    for (;;) {
      const bool more = TRY(r.next_element(first));
      if (!more) break;
      auto value = TRY(read_value(r));
      elements.push_back(std::move(value));
    }
    auto ok = read_into(index, out, [&](auto& alt) {
      return RecordCodec<std::remove_cvref_t<decltype(alt)>>::read_elements(elements.data(), elements.size(), alt,
                                                                           ValueMode::buffered);
    });
    if (!ok) return fail(r.error_here(ok.error()));
    r.bump();
    r.leave();
    return {};
  }

  template <class Alt, std::size_t... I>
  static constexpr std::size_t index_of(std::index_sequence<I...>) {
    std::size_t index = 0;
    (void)((std::is_same_v<Alt, std::variant_alternative_t<I, Variant>> ? (index = I, true) : false) || ...);
    return index;
  }
};

template <DeclaredUnion T>
struct Codec<T> : UnionCodec<T> {};

}  // namespace tolvek::json
