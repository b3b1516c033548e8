/*
 * Checks binding a shared library's functions at run time, with the table of function pointers
 * coming either whole from an accessor or from opening the library and looking up one symbol by
 * hand. The first test calls the accessor from eight threads and compares the table addresses they
 * get, then calls through the pointers. The second walks the ways opening or lookup can fail,
 * checks the error text of each, and shows that a failed bind is kept and not run again.
 */
#include "base/late_library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Two functions of zlib, declared as its header does; the test never links zlib itself.
extern "C" const char* zlibVersion();
extern "C" unsigned long adler32(unsigned long adler, const unsigned char* buf, unsigned int len);

namespace {

using tolvek::Result;
using tolvek::base::late_library_symbol;
using tolvek::base::open_late_library;

// One list feeds both the fields of the table and the macro that defines the accessor, so the two
// cannot name different functions.
#define ZLIB_FUNCTIONS(F) F(zlibVersion) F(adler32)
struct ZlibFunctions {
  ZLIB_FUNCTIONS(TOLVEK_LATE_FUNCTION)
};

TOLVEK_DEFINE_LATE_LIBRARY(zlib_functions, ZlibFunctions, "libz.so.1", ZLIB_FUNCTIONS)

struct MissingFunctions {
  void (*absent)() = nullptr;
};

TEST(LateLibrary, ATableIsBoundOnceWithTheLibrarysOwnFunctions) {
  std::vector<const ZlibFunctions*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so no lock is needed and
  // the captured references stay valid.
  for (auto& slot : seen) {
    threads.emplace_back([&slot] {
      auto bound = zlib_functions();
      // A failed bind is stored as nullptr, and the assertion after the joins reports it before
      // any pointer is used.
      slot = bound ? *bound : nullptr;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto* table : seen) EXPECT_EQ(table, seen[0]);
  // The functions are the library's own.
  EXPECT_EQ(std::string(seen[0]->zlibVersion()).substr(0, 2), "1.");
  const unsigned char text[] = "Wikipedia";
  // Adler-32 starts from 1, and the length 9 leaves out the array's terminating NUL.
  EXPECT_EQ(seen[0]->adler32(1, text, 9), 0x11E60398u);
}

TEST(LateLibrary, AFailureNamesWhatIsMissingAndIsKept) {
  struct Case {
    const char* soname;
    const char* symbol;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {"libtolvek-no-such-library.so.7", nullptr, {"libtolvek-no-such-library.so.7", "could not be loaded"}},
      {"/usr/lib/x86_64-linux-gnu/libz.so.1", nullptr, {"/usr/lib/x86_64-linux-gnu/libz.so.1", "not a plain"}},
      {"", nullptr, {"not a plain"}},
      {"libz.so.1", "tolvek_no_such_function", {"libz.so.1", "has no function tolvek_no_such_function"}},
  };
  for (const auto& c : cases) {
    auto library = open_late_library(c.soname);
    std::string error;
    // A null symbol marks a case where opening itself must fail; with a symbol, opening must
    // succeed and only the lookup fails.
    if (c.symbol == nullptr) {
      ASSERT_FALSE(library) << c.soname;
      error = library.error();
    } else {
      ASSERT_TRUE(library) << library.error();
      auto symbol = late_library_symbol(*library, c.symbol);
      ASSERT_FALSE(symbol) << c.symbol;
      error = symbol.error();
    }
    for (const auto& part : c.said) EXPECT_NE(error.find(part), std::string::npos) << error;
  }

  // A library that cannot be opened is not tried again at every use: the first answer stands.
  int binds = 0;
  const auto bind = [&binds]() -> Result<MissingFunctions> {
    ++binds;
    // The failing open returns from the lambda here, after the count has gone up, so the count
    // tells how many attempts were made.
    tolvek::base::LateLibrary library = TRY(open_late_library("libtolvek-no-such-library.so.7"));
    return MissingFunctions{};
  };
  auto first = tolvek::base::bound_once<MissingFunctions>(bind);
  auto second = tolvek::base::bound_once<MissingFunctions>(bind);
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error(), second.error());
  EXPECT_EQ(binds, 1);
}

}  // namespace
