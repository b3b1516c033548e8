#pragma once
// The failure texts of every JSON reader. One place builds them so that records, enumerations and
// command arguments all speak the same words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace tolvek::json {

// Syntax failures of the text reader (the position is added by the reader).
namespace syntax {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_code_point = "invalid unicode code point";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
// A leading surrogate escape without the trailing one after it.
inline constexpr std::string_view unpaired_surrogate = "lone surrogate in hex escape";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
}  // namespace syntax

// Failures of the writers.
namespace write_failure {
inline constexpr std::string_view invalid_utf8 = "string to write is not valid UTF-8";
}  // namespace write_failure

// Expectation words of the scalar readers.
namespace expect {
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view string = "a string";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view unit = "unit";
inline constexpr std::string_view u8 = "u8";
inline constexpr std::string_view u16 = "u16";
inline constexpr std::string_view u32 = "u32";
inline constexpr std::string_view u64 = "u64";
inline constexpr std::string_view u128 = "u128";
inline constexpr std::string_view usize = "usize";
inline constexpr std::string_view i32 = "i32";
inline constexpr std::string_view i64 = "i64";
inline constexpr std::string_view f64 = "f64";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view single_key_map = "map with a single key";
inline constexpr std::string_view fewer_elements = "fewer elements in array";
}  // namespace expect

// A value found, as the messages describe it.
std::string describe_null();
std::string describe_bool(bool value);
std::string describe_u64(std::uint64_t value);
std::string describe_i64(std::int64_t value);
std::string describe_double(double value);
std::string describe_string(std::string_view text);  // string "..." with debug escapes
std::string describe_sequence();
std::string describe_map();
std::string describe(const boost::json::value& value);

// `a`; `a` or `b`; one of `a`, `b`, `c`. An empty list gives "no fields".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);

// "struct X with N elements" ("with 1 element" for one field).
std::string struct_with_elements(std::string_view expecting, std::size_t fields);
// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t count);

}  // namespace tolvek::json
