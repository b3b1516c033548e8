#pragma once
// The TypeScript form of a codec: what the page may send (input) or receives (output) for a value that
// this program reads or writes with that codec. The page's command types are generated from it, so
// a record declared once in C++ is the type on both ends.
//
// Records and unions become named declarations, collected by the writer; everything else is written
// inline. A record whose input form differs from its output form (defaulted keys the page may leave
// out, keys read but never written) gets a second declaration named "<Name>Input". A hand-written codec
// says its type with `static constexpr std::string_view typescript = "...";`, or, when the type is
// built of others, with `static std::string typescript(TypeScriptWriter&, Direction)`.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <type_traits>

#include "json/codec.hpp"

namespace tolvek::json {

enum class Direction : unsigned char { input, output };

class TypeScriptWriter {
 public:
  // The declarations made so far, by name, each a complete `export ...;` text.
  const std::map<std::string, std::string, std::less<>>& declarations() const { return declarations_; }
  // Names claimed by two types (two records of one name): the generated module would be wrong, so
  // its maker refuses them.
  const std::map<std::string, std::string, std::less<>>& conflicts() const { return conflicts_; }

  // Claims the name for the type (any value telling types apart); false when it is claimed already,
  // and then a claim by another type is a conflict.
  bool begin(std::string_view name, std::string_view type) {
    if (auto it = owners_.find(name); it != owners_.end()) {
      if (it->second != type) conflicts_.emplace(std::string(name), std::string(type));
      return false;
    }
    owners_.emplace(std::string(name), std::string(type));
    declarations_.emplace(std::string(name), std::string());
    return true;
  }
  // The name of a record's input form, once worked out.
  std::optional<std::string> input_name(std::string_view record) const {
    auto it = input_names_.find(record);
    if (it == input_names_.end()) return std::nullopt;
    return it->second;
  }
  void set_input_name(std::string_view record, std::string name) { input_names_[std::string(record)] = std::move(name); }
  void finish(std::string_view name, std::string text) { declarations_[std::string(name)] = std::move(text); }

 private:
  std::map<std::string, std::string, std::less<>> declarations_;
  std::map<std::string, std::string, std::less<>> conflicts_;
  std::map<std::string, std::string, std::less<>> input_names_;
  std::map<std::string, std::string, std::less<>> owners_;
};

template <class C>
std::string typescript_of(TypeScriptWriter& writer, Direction direction);

// A string literal of TypeScript for a wire name.
inline std::string typescript_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A key as a TypeScript property name: bare when it is an identifier, quoted otherwise.
inline std::string typescript_key(std::string_view key) {
  bool identifier = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key)
    identifier = identifier && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '_' || c == '$');
  return identifier ? std::string(key) : typescript_literal(key);
}

namespace detail {

inline std::string parenthesised(std::string type) {
  const bool compound = type.find(' ') != std::string::npos;
  return compound ? "(" + type + ")" : type;
}

// One field of a record in a direction: its property text, or empty when the field has none there.
template <class F>
std::string typescript_field(TypeScriptWriter& writer, const F& field, Direction direction) {
  using C = typename F::codec;
  if (direction == Direction::output && !field.written) return {};
  std::string type = typescript_of<C>(writer, direction);
  bool may_be_absent = false;
  if (direction == Direction::input) {
    may_be_absent = field.presence != Presence::required;
  } else {
    may_be_absent = field.omit != nullptr;
  }
  std::string line = "  " + typescript_key(field.key) + (may_be_absent ? "?: " : ": ") + type + ";\n";
  if (direction == Direction::input) {
    for (std::size_t a = 0; a < field.alias_count; ++a)
      line += "  " + typescript_key(field.aliases[a]) + "?: " + type + ";\n";
  }
  return line;
}

template <class T>
std::string typescript_fields(TypeScriptWriter& writer, Direction direction) {
  std::string body;
  std::apply([&](const auto&... f) { ((body += typescript_field(writer, f, direction)), ...); },
             RecordCodec<T>::table.fields);
  return body;
}

// The record's name in a direction: the input form is a declaration of its own only when it differs.
template <class T>
std::string typescript_record(TypeScriptWriter& writer, Direction direction) {
  const std::string name(RecordCodec<T>::table.name);
  if (writer.begin(name, typeid(T).name())) writer.finish(name, "export interface " + name + " {\n" + typescript_fields<T>(writer, Direction::output) + "}\n");
  if (direction == Direction::output) return name;
  if (auto known = writer.input_name(name)) return *known;
  // Provisional while the fields are written, so that a record that holds itself ends.
  writer.set_input_name(name, name);
  const std::string input_body = typescript_fields<T>(writer, Direction::input);
  if (input_body == typescript_fields<T>(writer, Direction::output)) return name;
  const std::string input_name = name + "Input";
  writer.set_input_name(name, input_name);
  if (writer.begin(input_name, typeid(T).name())) writer.finish(input_name, "export interface " + input_name + " {\n" + input_body + "}\n");
  return input_name;
}

// The codec families, chosen by the codec's base class (a codec for T derives from its family).
template <class C>
std::string family(TypeScriptWriter& w, Direction d, const void*, std::type_identity<C>) {
  if constexpr (requires { C::typescript(w, d); }) {
    return C::typescript(w, d);
  } else {
    static_assert(requires { C::typescript; },
                  "this codec has no TypeScript form: give it `static constexpr std::string_view typescript`");
    return std::string(C::typescript);
  }
}
template <class C>
std::string family(TypeScriptWriter&, Direction, const Codec<bool>*, std::type_identity<C>) {
  return "boolean";
}
template <class C>
std::string family(TypeScriptWriter&, Direction, const Codec<std::string>*, std::type_identity<C>) {
  return "string";
}
template <class I, const std::string_view& Name, class C>
std::string family(TypeScriptWriter&, Direction, const IntegerCodec<I, Name>*, std::type_identity<C>) {
  return "number";
}
template <class C>
std::string family(TypeScriptWriter&, Direction, const Codec<double>*, std::type_identity<C>) {
  return "number";
}
template <class C>
std::string family(TypeScriptWriter&, Direction, const Codec<unsigned __int128>*, std::type_identity<C>) {
  return "number";
}
template <class C>
std::string family(TypeScriptWriter&, Direction, const Codec<boost::json::value>*, std::type_identity<C>) {
  return "unknown";
}
template <class Inner, class C>
std::string family(TypeScriptWriter& w, Direction d, const OptionalCodec<Inner>*, std::type_identity<C>) {
  return typescript_of<Inner>(w, d) + " | null";
}
template <class Inner, class C>
std::string family(TypeScriptWriter& w, Direction d, const ListCodec<Inner>*, std::type_identity<C>) {
  return parenthesised(typescript_of<Inner>(w, d)) + "[]";
}
template <class M, class Inner, class C>
std::string family(TypeScriptWriter& w, Direction d, const MapCodec<M, Inner>*, std::type_identity<C>) {
  return "Record<string, " + typescript_of<Inner>(w, d) + ">";
}
template <class E, class C>
std::string family(TypeScriptWriter&, Direction d, const EnumCodec<E>*, std::type_identity<C>) {
  // The page may send any accepted name; the core writes only the first name of each value.
  std::string out;
  const auto& names = EnumCodec<E>::table.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool further = false;
    for (std::size_t j = 0; j < i; ++j) further = further || names[j].value == names[i].value;
    if (further && d == Direction::output) continue;
    if (!out.empty()) out += " | ";
    out += typescript_literal(names[i].text);
  }
  return out;
}
template <class T, class C>
std::string family(TypeScriptWriter& w, Direction d, const RecordCodec<T>*, std::type_identity<C>) {
  return typescript_record<T>(w, d);
}
template <class T, class C>
std::string family(TypeScriptWriter& w, Direction d, const UnionCodec<T>*, std::type_identity<C>) {
  using U = UnionCodec<T>;
  std::string out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using Alt = std::variant_alternative_t<I, typename U::Variant>;
          std::string alternative;
          if constexpr (U::tagged) {
            alternative = "{ " + typescript_key(U::table.tag) + ": " + typescript_literal(U::table.variants[I]) + " }";
            // A variant without data is its tag alone: an empty interface would allow any value.
            if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(RecordCodec<Alt>::table.fields)>> != 0)
              alternative += " & " + typescript_record<Alt>(w, d);
          } else {
            alternative = typescript_of<Codec<Alt>>(w, d);
          }
          if (!out.empty()) out += " | ";
          out += alternative;
        }(),
        ...);
  }(std::make_index_sequence<U::count>{});
  return out;
}

}  // namespace detail

template <class C>
std::string typescript_of(TypeScriptWriter& writer, Direction direction) {
  return detail::family(writer, direction, static_cast<const C*>(nullptr), std::type_identity<C>{});
}

// The TypeScript type of values of T (read or written with Codec<T>).
template <class T>
std::string typescript_type(TypeScriptWriter& writer, Direction direction) {
  return typescript_of<Codec<T>>(writer, direction);
}

}  // namespace tolvek::json
