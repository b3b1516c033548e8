// The main of every test program. When ctest names a wrapper (with-temp-home or with-desktop) in
// TOLVEK_TEST_WRAPPER, the program first re-runs itself inside it, so that every test case gets fresh
// directories (and, for desktop tests, its own display, session bus and keyring).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Extra variables of the test target (NAME=VALUE, space-separated).
  if (const char* extra = std::getenv("TOLVEK_TEST_ENV")) {
    std::string all(extra);
    for (std::size_t start = 0; start < all.size();) {
      std::size_t end = all.find(' ', start);
      if (end == std::string::npos) end = all.size();
      std::string item = all.substr(start, end - start);
      if (auto eq = item.find('='); eq != std::string::npos && eq > 0) {
        setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
      }
      start = end + 1;
    }
  }
  const char* wrapper = std::getenv("TOLVEK_TEST_WRAPPER");
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (wrapper && *wrapper && !std::getenv("TOLVEK_TEST_WRAPPED") && !listing) {
    setenv("TOLVEK_TEST_WRAPPED", "1", 1);
    std::vector<char*> args{const_cast<char*>(wrapper)};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(wrapper, args.data());
    perror("test wrapper");
    return 127;
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
