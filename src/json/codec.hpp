#pragma once
// JSON record codecs: declare a record once, get its readers (JSON text and parsed value, object and
// positional array form) and its writers (compact text, indented text, parsed value, fallible sink).
//
// Declaring a record
// ------------------
// Next to the struct, in the struct's own namespace, a constexpr function `json_record` returns the
// field table; it is found by argument-dependent lookup:
//
//   struct WindowFrame {
//     double width = 0;
//     double height = 0;
//     std::optional<double> x;
//     std::vector<std::string> tags;
//     std::string legacy_name;          // read from old files, never written
//   };
//
//   constexpr auto json_record(std::type_identity<WindowFrame>) {
//     namespace j = tolvek::json;
//     return j::record<WindowFrame>("WindowFrame",
//         j::required("width", &WindowFrame::width),
//         j::required("height", &WindowFrame::height).alias("h"),
//         j::optional("x", &WindowFrame::x),                   // absent or null: none; written as null
//         j::defaulted("tags", &WindowFrame::tags)             // absent: the default; null: wrong type
//             .default_to([] { return std::vector<std::string>{"main"}; })
//             .omit_if_empty(),                                // left out of the output when empty
//         j::legacy("name", &WindowFrame::legacy_name));
//   }
//
// Field rules:
// - Keys are written in table order; the table order is also the array form's order, the order of
//   the missing-field check and of the key list in "unknown field" failures.
// - required: an absent key fails with "missing field `k`" (the first absent one in table order);
//   in the array form the element must be there.
// - defaulted: an absent key takes `default_to(...)` (or keeps the member's initial value); null is
//   a wrong type unless the member is a std::optional. In the array form trailing elements may be
//   left out.
// - optional (std::optional members): absent or null is none. In the array form the element must be
//   there (null for none); use `defaulted` on a std::optional member to let the array end early.
// - .alias("old"): a second key name that fills the same field; never written; the key and its alias
//   together are a "duplicate field" naming the main key.
// - legacy(...) / .never_written(): read when present, never written.
// - .omit_if_absent() / .omit_if_empty() / .omit_when(fn): leave the key out of the output.
// - .with_codec<C>(): another codec for the member, e.g. SizeCodec ("usize" in failures) or
//   ListCodec<SizeCodec>.
// - record(...).strict(): any other key fails with "unknown field `k`, expected ..."; without it,
//   unknown keys are skipped with their (well-formed) values and are gone after the next write.
// - record(...).expecting("struct variant Mutation::Rename"): what failures call the record.
// Readers are all or nothing: use the Result-returning entry points below.
//
// Enumerations:   constexpr auto json_enum(std::type_identity<Mode>) {
//                   return tolvek::json::enumeration<Mode>({{"interview", Mode::interview},
//                       {"hiringInterview", Mode::interview},   // further name: read, never written
//                       {"call", Mode::call}});
//                 }
// Unions:         struct Mutation { std::variant<Create, Rename> value; };
//                 constexpr auto json_union(std::type_identity<Mutation>) {
//                   return tolvek::json::tagged_union(&Mutation::value, "Mutation", "type",
//                                                     {"create", "rename"});
//                 }   // or untagged_union(&Ids::value, "Ids")
// Maps: std::map<std::string, V> (written sorted) and std::unordered_map; a repeated key keeps the
// later value. Scalars: bool, std::string, u8/u16/u32/u64, i32/i64, double, boost::json::value.
// Any type can also get a hand-written `template <> struct tolvek::json::Codec<T>` of the same shape
// (see scalar_codecs.hpp).

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.hpp"
#include "json/enumeration.hpp"
#include "json/record.hpp"
#include "json/scalar_codecs.hpp"
#include "json/text_reader.hpp"
#include "json/union.hpp"
#include "json/value_reader.hpp"
#include "json/writer.hpp"

namespace tolvek::json {

// One value at the reader's position (the reader stays after it).
template <class T>
Status read(TextReader& reader, T& out) {
  return Codec<T>::read(reader, out);
}

// The same, returning the value.
template <class T>
Result<T> read_at(TextReader& reader) {
  T out{};
  TRY(Codec<T>::read(reader, out));
  return out;
}

// A whole JSON text holding exactly one T, with only blanks after it.
template <class T>
Result<T> from_text(std::string_view text, int depth_limit = default_depth_limit) {
  TextReader reader(text, depth_limit);
  T out{};
  TRY(Codec<T>::read(reader, out));
  TRY(reader.finish());
  return out;
}

// A parsed value; failures carry no position.
template <class T>
Result<T> from_value(const boost::json::value& value, ValueMode mode = ValueMode::parsed) {
  T out{};
  TRY(Codec<T>::read(value, out, mode));
  return out;
}

template <class T>
void write(TextWriter& writer, const T& value) {
  Codec<T>::write(writer, value);
}

template <class T>
void append_text(std::string& out, const T& value, Style style = Style::compact) {
  TextWriter writer(out, style);
  Codec<T>::write(writer, value);
}

template <class T>
std::string to_text(const T& value, Style style = Style::compact) {
  std::string out;
  append_text(out, value, style);
  return out;
}

template <class T>
boost::json::value to_value(const T& value) {
  ValueBuilder builder;
  Codec<T>::write(builder, value);
  return builder.release();
}

// Through a fallible sink; the sink's first failure, unchanged.
template <class T>
Status write_to(Sink& sink, const T& value, Style style = Style::compact) {
  TextWriter writer(sink, style);
  Codec<T>::write(writer, value);
  return writer.finish();
}

}  // namespace tolvek::json
