// A slot filled at start-up: empty until installed, a reader's copy outlives a later installation,
// and installations racing with readers never hand out a torn value (the sanitised builds check).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/installed_slot.hpp"

namespace tolvek::base {
namespace {

TEST(InstalledSlot, EmptyUntilInstalledAndACopyKeepsTheValueItWasGiven) {
  InstalledSlot<std::function<std::string()>> slot;
  EXPECT_FALSE(slot.get());
  slot.install([] { return std::string("first"); });
  const auto first = slot.get();
  slot.install([] { return std::string("second"); });
  ASSERT_TRUE(first);
  EXPECT_EQ(first(), "first");
  EXPECT_EQ(slot.get()(), "second");
  slot.install(nullptr);
  EXPECT_FALSE(slot.get());
}

TEST(InstalledSlot, ReadersRacingAnInstallerSeeOneWholeValue) {
  InstalledSlot<std::vector<std::string>> slot;
  const std::vector<std::string> a(64, "a"), b(16, "bb");
  std::thread installer([&] {
    for (int i = 0; i < 2000; ++i) slot.install(i % 2 ? a : b);
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const auto seen = slot.get();
        EXPECT_TRUE(seen.empty() || seen == a || seen == b);
      }
    });
  installer.join();
  for (auto& reader : readers) reader.join();
}

}  // namespace
}  // namespace tolvek::base
