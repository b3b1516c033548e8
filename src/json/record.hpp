#pragma once
// Records: a plain struct plus one field table (see codec.hpp for how to declare one). The table
// gives the record its object form, its positional array form and its writer.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "json/scalar_codecs.hpp"

namespace tolvek::json {

enum class Presence : std::uint8_t {
  required,   // absent: "missing field"; also required in the array form
  defaulted,  // absent: the default; null is a wrong type unless the member is optional
  optional,   // std::optional member: absent or null is none; required in the array form
};

inline constexpr std::size_t max_aliases = 3;

template <class T, class M, class C = Codec<M>>
struct Field {
  using record_type = T;
  using member_type = M;
  using codec = C;

  std::string_view key;
  M T::*member = nullptr;
  Presence presence = Presence::required;
  std::array<std::string_view, max_aliases> aliases{};
  std::size_t alias_count = 0;
  M (*make_default)() = nullptr;       // absent key of a defaulted field; none: keep the member as is
  bool (*omit)(const M&) = nullptr;    // the key is left out when this says so
  bool written = true;

  // A second key name that fills the same field; read, never written.
  constexpr Field alias(std::string_view name) const {
    Field f = *this;
    f.aliases[f.alias_count++] = name;
    return f;
  }
  constexpr Field default_to(M (*fn)()) const {
    Field f = *this;
    f.make_default = fn;
    return f;
  }
  constexpr Field omit_when(bool (*fn)(const M&)) const {
    Field f = *this;
    f.omit = fn;
    return f;
  }
  constexpr Field omit_if_absent() const
    requires detail::is_optional<M>::value
  {
    return omit_when([](const M& m) { return !m.has_value(); });
  }
  constexpr Field omit_if_empty() const {
    return omit_when([](const M& m) { return m.empty(); });
  }
  // Read from old files, never written.
  constexpr Field never_written() const {
    Field f = *this;
    f.written = false;
    return f;
  }
  // Reads and writes the member with another codec (for example SizeCodec or ListCodec<SizeCodec>).
  template <class C2>
  constexpr Field<T, M, C2> with_codec() const {
    static_assert(std::is_same_v<typename C2::value_type, M>);
    return {key, member, presence, aliases, alias_count, make_default, omit, written};
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, Presence::required};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member) {
  return {key, member, Presence::defaulted};
}
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view key, std::optional<M> T::*member) {
  return {key, member, Presence::optional};
}
// A legacy key: read when present (absent leaves the member as is), never written.
template <class T, class M>
constexpr Field<T, M> legacy(std::string_view key, M T::*member) {
  return Field<T, M>{key, member, Presence::defaulted}.never_written();
}

template <class T, class... F>
struct RecordSpec {
  std::string_view name;
  std::string_view expecting_text;  // empty: "struct <name>"
  bool is_strict = false;
  std::tuple<F...> fields;

  // Refuse keys the table does not name ("unknown field").
  constexpr RecordSpec strict() const {
    RecordSpec r = *this;
    r.is_strict = true;
    return r;
  }
  // What failures say the record is, instead of "struct <name>".
  constexpr RecordSpec expecting(std::string_view text) const {
    RecordSpec r = *this;
    r.expecting_text = text;
    return r;
  }
};

template <class T, class... F>
constexpr RecordSpec<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, T> && ...), "a field of another record");
  static_assert(sizeof...(F) <= 64, "at most 64 fields per record");
  return {name, {}, false, {fields...}};
}

template <class T>
concept DeclaredRecord = requires { json_record(std::type_identity<T>{}); };

template <class T>
struct RecordCodec {
  using value_type = T;
  static constexpr auto table = json_record(std::type_identity<T>{});
  using Fields = decltype(table.fields);
  static constexpr std::size_t field_count = std::tuple_size_v<Fields>;

  struct Name {
    std::string_view text;
    std::size_t field;
  };
  static constexpr std::size_t name_count = [] {
    std::size_t n = 0;
    std::apply([&](const auto&... f) { ((n += 1 + f.alias_count), ...); }, table.fields);
    return n;
  }();
  static constexpr std::array<Name, name_count> names = [] {
    std::array<Name, name_count> out{};
    std::size_t n = 0;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                out[n++] = {f.key, index};
                for (std::size_t a = 0; a < f.alias_count; ++a) out[n++] = {f.aliases[a], index};
                ++index;
              }(),
              ...);
        },
        table.fields);
    return out;
  }();
  static constexpr std::array<std::string_view, name_count> accepted = [] {
    std::array<std::string_view, name_count> out{};
    for (std::size_t i = 0; i < name_count; ++i) out[i] = names[i].text;
    return out;
  }();

  static std::string expecting() {
    if (!table.expecting_text.empty()) return std::string(table.expecting_text);
    return fmt::format("struct {}", table.name);
  }

  static int find(std::string_view key) {
    for (const auto& n : names) {
      if (n.text.size() == key.size() && std::memcmp(n.text.data(), key.data(), key.size()) == 0) {
        return static_cast<int>(n.field);
      }
    }
    return -1;
  }

  template <std::size_t I>
  static constexpr const auto& field() {
    return std::get<I>(table.fields);
  }
  template <std::size_t I>
  using FieldType = std::tuple_element_t<I, Fields>;

  // Per field: read from text, read from a value, apply the default of an absent key (false when
  // the field has none, i.e. it is required in that form).
  using TextReaderFn = Status (*)(TextReader&, T&);
  using ValueReaderFn = Status (*)(const boost::json::value&, T&, ValueMode);
  using DefaultFn = bool (*)(T&, bool in_array);

  template <std::size_t I>
  static Status read_text_field(TextReader& r, T& out) {
    return FieldType<I>::codec::read(r, out.*(field<I>().member));
  }
  template <std::size_t I>
  static Status read_value_field(const boost::json::value& v, T& out, ValueMode mode) {
    return FieldType<I>::codec::read(v, out.*(field<I>().member), mode);
  }
  template <std::size_t I>
  static bool apply_default(T& out, bool in_array) {
    constexpr const auto& f = field<I>();
    if constexpr (f.presence == Presence::required) {
      return false;
    } else {
      if (f.presence == Presence::optional && in_array) return false;
      if (f.make_default != nullptr) out.*(f.member) = f.make_default();
      return true;
    }
  }

  template <std::size_t... I>
  static constexpr auto tables(std::index_sequence<I...>) {
    return std::tuple{std::array<TextReaderFn, field_count>{&read_text_field<I>...},
                      std::array<ValueReaderFn, field_count>{&read_value_field<I>...},
                      std::array<DefaultFn, field_count>{&apply_default<I>...}};
  }
  static constexpr auto fn_tables = tables(std::make_index_sequence<field_count>{});
  static constexpr auto& text_readers = std::get<0>(fn_tables);
  static constexpr auto& value_readers = std::get<1>(fn_tables);
  static constexpr auto& defaults = std::get<2>(fn_tables);
  static constexpr std::array<std::string_view, field_count> main_keys = [] {
    std::array<std::string_view, field_count> out{};
    std::size_t i = 0;
    std::apply([&](const auto&... f) { ((out[i++] = f.key), ...); }, table.fields);
    return out;
  }();

  // After the object: the first absent field without a default fails; the others take defaults.
  static Status finish_object(std::uint64_t seen, T& out, std::string* missing) {
    for (std::size_t i = 0; i < field_count; ++i) {
      if (seen & (std::uint64_t{1} << i)) continue;
      if (!defaults[i](out, false)) {
        *missing = missing_field(main_keys[i]);
        return fail("");
      }
    }
    return {};
  }

  static Status read(TextReader& r, T& out) {
    int c = r.peek();
    if (c == '{') {
      TRY(r.enter());
      r.bump();
      std::uint64_t seen = 0;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = TRY(r.next_key(first, key));
        if (!more) break;
        int index = find(key);
        if (index < 0) {
          if constexpr (table.is_strict) return fail(r.error_here(unknown_field(key, accepted)));
          TRY(r.object_colon());
          TRY(r.skip_value());
          continue;
        }
        std::uint64_t bit = std::uint64_t{1} << index;
        if (seen & bit) return fail(r.error_here(duplicate_field(main_keys[index])));
        seen |= bit;
        TRY(r.object_colon());
        TRY(text_readers[index](r, out));
      }
      std::string missing;
      if (!finish_object(seen, out, &missing)) return fail(r.error_here(missing));
      r.bump();
      r.leave();
      return {};
    }
    if (c == '[') {
      TRY(r.enter());
      r.bump();
      bool first = true;
      for (std::size_t i = 0; i < field_count; ++i) {
        auto more = TRY(r.next_element(first));
        if (more) {
          TRY(text_readers[i](r, out));
        } else if (!defaults[i](out, true)) {
          return fail(r.error_here(invalid_length(i, struct_with_elements(expecting(), field_count))));
        }
      }
      TRY(r.end_array());
      r.leave();
      return {};
    }
    return detail::wrong_type(r, expecting());
  }

  // Members given one by one: `each(fn)` calls fn(key, value) for every member in order and stops at
  // the first failure. `skip_key`: the tag of an enclosing internally tagged union, not a field.
  template <class Each>
  static Status read_members(Each&& each, T& out, ValueMode mode, std::string_view skip_key = {}) {
    std::uint64_t seen = 0;
    auto ok = each([&](std::string_view key, const boost::json::value& value) -> Status {
      int index = find(key);
      if (index < 0) {
        if (!skip_key.empty() && key == skip_key) return {};
        if constexpr (table.is_strict) return fail(unknown_field(key, accepted));
        return {};
      }
      std::uint64_t bit = std::uint64_t{1} << index;
      if (seen & bit) return fail(duplicate_field(main_keys[index]));
      seen |= bit;
      return value_readers[index](value, out, mode);
    });
    if (!ok) return ok;
    std::string missing;
    if (!finish_object(seen, out, &missing)) return fail(missing);
    return {};
  }

  // The array form from buffered elements.
  static Status read_elements(const boost::json::value* elements, std::size_t count, T& out, ValueMode mode) {
    for (std::size_t i = 0; i < field_count; ++i) {
      if (i < count) {
        TRY(value_readers[i](elements[i], out, mode));
      } else if (!defaults[i](out, true)) {
        return fail(invalid_length(i, struct_with_elements(expecting(), field_count)));
      }
    }
    if (count > field_count) {
      if (mode == ValueMode::buffered) return fail(invalid_length(count, elements_in_sequence(field_count)));
      return fail(invalid_length(count, expect::fewer_elements));
    }
    return {};
  }

  static Status read(const boost::json::value& v, T& out, ValueMode mode, std::string_view skip_key = {}) {
    if (v.is_object()) {
      const auto& object = v.get_object();
      return read_members(
          [&](auto&& fn) -> Status {
            for (const auto& entry : object) {
              TRY(fn(detail::view(entry.key()), entry.value()));
            }
            return {};
          },
          out, mode, skip_key);
    }
    if (v.is_array()) {
      const auto& array = v.get_array();
      return read_elements(array.data(), array.size(), out, mode);
    }
    return fail(invalid_type(describe(v), expecting()));
  }

  template <class Out>
  static void write_fields(Out& out, const T& value) {
    std::apply([&](const auto&... f) { (write_field(out, value, f), ...); }, table.fields);
  }
  template <class Out>
  static void write(Out& out, const T& value) {
    out.begin_object();
    write_fields(out, value);
    out.end_object();
  }

 private:
  template <class Out, class F>
  static void write_field(Out& out, const T& value, const F& f) {
    if (!f.written) return;
    const auto& member = value.*(f.member);
    if (f.omit != nullptr && f.omit(member)) return;
    out.key(f.key);
    F::codec::write(out, member);
  }
};

template <DeclaredRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace tolvek::json
