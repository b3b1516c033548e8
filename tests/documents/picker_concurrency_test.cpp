/*
 * Races two threads on one PickedFiles store to check that an identifier is claimed by a single
 * reader. The first part runs a read against a read for twenty rounds; the second runs a read
 * against a pick that replaces the selection, where either order is acceptable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "documents/context_file_picker.hpp"
#include "support/process.hpp"

namespace tolvek::documents {
namespace {

namespace fs = std::filesystem;

TEST(PickedFilesConcurrency, ConcurrentReadsOfOneIdentifierGiveTheBytesOnce) {
  PickedFiles store;
  fs::path dir = fs::path(test::env_or("HOME", "/tmp")) / "picked-concurrency";
  fs::create_directories(dir);
  fs::path a = dir / "a.txt";
  std::ofstream(a, std::ios::binary) << "payload";
  for (int round = 0; round < 20; ++round) {
    auto files = record_picked_files(store, {a.string()});
    ASSERT_TRUE(files);
    std::string id = (*files)[0].id;
    // Both start as failures, so only a read that succeeded counts below.
    Result<std::string> one = fail(""), two = fail("");
    std::thread t1([&] { one = read_picked_file(store, id); });
    std::thread t2([&] { two = read_picked_file(store, id); });
    t1.join();
    t2.join();
    EXPECT_NE(one.has_value(), two.has_value());
    EXPECT_EQ(one.has_value() ? *one : *two, "payload");
  }
  // A pick that replaces the selection while reads run leaves each identifier read at most once.
  auto first = record_picked_files(store, {a.string(), a.string()});
  ASSERT_TRUE(first);
  Result<std::string> read = fail("");
  std::thread reader([&] { read = read_picked_file(store, (*first)[1].id); });
  std::thread picker([&] { (void)record_picked_files(store, {a.string()}); });
  reader.join();
  picker.join();
  EXPECT_TRUE(!read || *read == "payload");
  // Whichever thread goes first, the two old records are gone and the new pick's single one
  // remains.
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace tolvek::documents
