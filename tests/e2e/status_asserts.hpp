#pragma once
// Asserts that a Status or Result holds no error, and shows the expression and its error when it does.

#include <gtest/gtest.h>

#define ASSERT_OK(...)                                       \
  do {                                                       \
    auto ok_ = (__VA_ARGS__);                                \
    ASSERT_TRUE(ok_) << #__VA_ARGS__ << ": " << ok_.error(); \
  } while (0)

#define EXPECT_OK(...)                                       \
  do {                                                       \
    auto ok_ = (__VA_ARGS__);                                \
    EXPECT_TRUE(ok_) << #__VA_ARGS__ << ": " << ok_.error(); \
  } while (0)
