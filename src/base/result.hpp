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

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function, otherwise
// yields the value (nothing for a Status). CO_TRY is the same inside a coroutine. Both are GNU
// statement expressions, which g++ and clang accept under -std=c++23.
#define TOLVEK_TRY_WITH(return_keyword, ...)                                         \
  ({                                                                                 \
    auto&& tolvek_try_result_ = (__VA_ARGS__);                                       \
    if (!tolvek_try_result_) return_keyword ::tolvek::fail(std::move(tolvek_try_result_).error()); \
    std::move(tolvek_try_result_).value();                                           \
  })
#define TRY(...) TOLVEK_TRY_WITH(return, __VA_ARGS__)
#define CO_TRY(...) TOLVEK_TRY_WITH(co_return, __VA_ARGS__)
