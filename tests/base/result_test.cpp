// TRY and CO_TRY: the value passes through, the first failure returns at once with its text.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tolvek {
namespace {

// The rejected number goes into the text, so the tests can tell this failure from the one in
// check_small.
Result<int> doubled(int x) {
  if (x < 0) return fail("negative: " + std::to_string(x));
  return x * 2;
}

// An empty Status means success. The limit itself passes: 100 is accepted and 101 is not.
Status check_small(int x) {
  if (x > 100) return fail("too large");
  return {};
}

// The caller's vector records how far the chain got, even when it fails. For 3, y is 6 and both
// steps are noted; for 60, y is 120 and only the first is; for -1 nothing is.
Result<std::string> chain(int x, std::vector<std::string>& steps) {
  const int y = TRY(doubled(x));
  steps.push_back("doubled");
  TRY(check_small(y));
  steps.push_back("checked");
  return std::to_string(y);
}

Result<std::unique_ptr<int>> boxed(int x) {
  if (x == 0) return fail("zero");
  return std::make_unique<int>(x);
}

Result<int> unbox(int x) {
  std::unique_ptr<int> p = TRY(boxed(x));  // a move-only value passes through
  return *p + 1;
}

// A coroutine may not use a plain return statement, so the early exit needs CO_TRY in place of
// TRY.
boost::asio::awaitable<Result<int>> co_chain(int x) {
  const int y = CO_TRY(doubled(x));
  CO_TRY(check_small(y));
  co_return y + 1;
}

TEST(Result, TryPassesValuesAndStopsAtTheFirstFailure) {
  struct Case { int input; Result<std::string> expected; std::vector<std::string> steps; };
  const Case cases[] = {
      {3, "6", {"doubled", "checked"}},
      {-1, fail("negative: -1"), {}},
      {60, fail("too large"), {"doubled"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> steps;
    EXPECT_EQ(chain(c.input, steps), c.expected) << c.input;
    EXPECT_EQ(steps, c.steps) << c.input;
  }
  EXPECT_EQ(unbox(4), 5);
  EXPECT_EQ(unbox(0), fail("zero"));
}

TEST(Result, CoTryReturnsFromACoroutine) {
  boost::asio::io_context io;
  auto ok = boost::asio::co_spawn(io, co_chain(4), boost::asio::use_future);
  auto bad = boost::asio::co_spawn(io, co_chain(-2), boost::asio::use_future);
  auto large = boost::asio::co_spawn(io, co_chain(70), boost::asio::use_future);
  // The coroutines make progress only inside run(), on this thread, so calling get() before it
  // would block for ever. Input 4 doubles to 8 and gives 9, while 70 doubles to 140 and fails the
  // check.
  io.run();
  EXPECT_EQ(ok.get(), 9);
  EXPECT_EQ(bad.get(), fail("negative: -2"));
  EXPECT_EQ(large.get(), fail("too large"));
}

}  // namespace
}  // namespace tolvek
