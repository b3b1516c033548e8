#pragma once
// Result<T>: a value or an error string. Every operation that can fail across a boundary returns one;
// nothing is thrown across a command boundary.

#include <expected>
#include <string>
#include <utility>

namespace tolvek {

// std::expected that may not be dropped: a call whose Result goes unread is a warning (an error
// under -Werror), so a failure is never lost by forgetting to look at it. Everything of
// std::expected is inherited; only the type is new.
template <typename T, typename E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;

  Expected() = default;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}

  // Two Expecteds compare as std::expected does (without this, the value comparison would take the
  // other Expected as a value).
  template <typename T2, typename E2>
  friend constexpr bool operator==(const Expected& x, const Expected<T2, E2>& y) {
    return static_cast<const Base&>(x) == static_cast<const std::expected<T2, E2>&>(y);
  }
};

template <typename T>
using Result = Expected<T, std::string>;

using Status = Result<void>;

// The error side of a Result, for `return fail("...")`.
inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace tolvek

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function, otherwise
// yields the value (nothing for a Status). Any Expected works, e.g. a file-system result inside a
// function returning one. CO_TRY is the same inside a coroutine. Both are GNU
// statement expressions, which g++ and clang accept under -std=c++23.
#define TOLVEK_TRY_WITH(return_keyword, ...)                                         \
  ({                                                                                 \
    auto&& tolvek_try_result_ = (__VA_ARGS__);                                       \
    if (!tolvek_try_result_) return_keyword ::std::unexpected(std::move(tolvek_try_result_).error()); \
    std::move(tolvek_try_result_).value();                                           \
  })
#define TRY(...) TOLVEK_TRY_WITH(return, __VA_ARGS__)
#define CO_TRY(...) TOLVEK_TRY_WITH(co_return, __VA_ARGS__)
