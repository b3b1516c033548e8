// Variables that a test target asks for reach every one of its cases, inside the wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(HarnessEnvironment, TargetVariablesAreSet) {
  const char* a = std::getenv("TOLVEK_HARNESS_A");
  const char* b = std::getenv("TOLVEK_HARNESS_B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a, "1");
  EXPECT_STREQ(b, "two");
  ASSERT_NE(std::getenv("TOLVEK_TEST_ROOT"), nullptr) << "runs inside with-temp-home";
}
