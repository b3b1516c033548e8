#pragma once
// Result<T>: a value or an error string. Every operation that can fail across a boundary returns one;
// nothing is thrown across a command boundary.

#include <expected>
#include <string>
#include <utility>

namespace tolvek {

template <typename T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// The error side of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tolvek
