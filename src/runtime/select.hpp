#pragma once
// Select over several waits: the first wait to finish wins and the others are cancelled (their
// primitives see an ordinary cancelled wait, so nothing is taken by a loser). Branches start in the
// order given; with_timeout is the common two-way case against a timer.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolvek::runtime {

// The variant holds the result of the branch that finished first (std::monostate for a void one).
template <typename... T>
auto select(boost::asio::awaitable<T>... waits) {
  using namespace boost::asio::experimental::awaitable_operators;
  return (std::move(waits) || ...);
}

// The wait's result, or nothing when `limit` passed first (the wait is then cancelled).
template <typename T>
boost::asio::awaitable<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>> with_timeout(
    boost::asio::awaitable<T> wait, std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  auto winner = co_await (std::move(wait) || timer.async_wait(boost::asio::use_awaitable));
  if (winner.index() == 1) co_return std::nullopt;
  if constexpr (std::is_void_v<T>)
    co_return std::monostate{};
  else
    co_return std::move(std::get<0>(winner));
}

}  // namespace tolvek::runtime
