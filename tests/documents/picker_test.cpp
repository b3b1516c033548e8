/*
 * Checks how picked paths become records with one-time identifiers, and how those identifiers are
 * then redeemed for bytes. The fixture's tests pass entries straight to record_picked_files, with
 * no dialog, and give the resulting ids to read_picked_file on the same store. A successful pick,
 * even an empty one, replaces what the store held, while a failed one leaves it alone. The last
 * test covers the filter patterns and needs no store.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "documents/context_file_picker.hpp"
#include "support/process.hpp"

namespace tolvek::documents {
namespace {

namespace fs = std::filesystem;

class PickedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(test::env_or("HOME", "/tmp")) / "picked";
    // The folder's path is the same for every test, so leftovers of an earlier one are cleared
    // first.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  fs::path dir;
  PickedFiles store;
};

TEST_F(PickedFileTest, APickGivesRecordsThatAreReadOnceEach) {
  fs::path a = write("notes.md", "# Notes\n"), b = write("empty.txt", "");
  auto files = record_picked_files(store, {a.string(), b.string()});
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_NE((*files)[0].id, (*files)[1].id);
  // The identifier has the shape of a version 4 UUID: 36 characters with hyphens, where index 14
  // (8 + 1 + 4 + 1) holds the version digit.
  EXPECT_EQ((*files)[0].id.size(), 36u);
  EXPECT_EQ((*files)[0].id[14], '4');
  EXPECT_EQ((*files)[0].name, "notes.md");
  EXPECT_EQ((*files)[0].size, 8u);
  EXPECT_EQ((*files)[1].size, 0u);
  auto json = boost::json::parse(picked_files_json(*files));
  // Three keys mean the record's path stays out of the JSON.
  EXPECT_EQ(json.at(0).as_object().size(), 3u);
  EXPECT_EQ(boost::json::serialize(json.at(1)),
            "{\"id\":\"" + (*files)[1].id + "\",\"name\":\"empty.txt\",\"size\":0}");

  EXPECT_EQ(read_picked_file(store, (*files)[0].id).value(), "# Notes\n");
  EXPECT_EQ(read_picked_file(store, (*files)[1].id).value(), "");
  auto again = read_picked_file(store, (*files)[0].id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "The picked file is no longer available");

  // The same file picked twice gets two identifiers.
  auto twice = record_picked_files(store, {a.string(), a.string()});
  ASSERT_TRUE(twice);
  EXPECT_NE((*twice)[0].id, (*twice)[1].id);
}

TEST_F(PickedFileTest, ANewPickOrACancelReplacesTheSelection) {
  fs::path a = write("a.txt", "a");
  auto first = record_picked_files(store, {a.string()});
  ASSERT_TRUE(first);
  auto second = record_picked_files(store, {a.string()});
  ASSERT_TRUE(second);
  EXPECT_EQ(read_picked_file(store, (*first)[0].id).error(), "The picked file is no longer available");
  // A pick with no entries succeeds, and it still drops the second selection.
  auto cancelled = record_picked_files(store, {});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
  EXPECT_EQ(picked_files_json(*cancelled), "[]");
  EXPECT_EQ(read_picked_file(store, (*second)[0].id).error(), "The picked file is no longer available");
}

TEST_F(PickedFileTest, AFailedPickKeepsTheEarlierSelection) {
  fs::path a = write("a.txt", "a"), gone = write("gone.txt", "g");
  auto first = record_picked_files(store, {a.string()});
  ASSERT_TRUE(first);
  fs::remove(gone);
  struct Case {
    std::vector<std::string> entries;
    std::string error;
  };
  // The first case puts a good path before the missing one, so a pick that stored entries as it
  // went would be caught after the loop.
  std::vector<Case> cases{
      {{a.string(), gone.string()}, "No such file or directory"},
      {{"/"}, "/ has no file name"},
      {{(dir / "..").string()}, (dir / "..").string() + " has no file name"},
      {{"https://example.com/a.txt"}, "The file picker returned an entry that is neither a local path nor a file address: "
                                      "https://example.com/a.txt"},
      {{"file://server/share/a.txt"}, "The file picker returned an address that is not a local file: file://server/share/a.txt"},
  };
  for (const auto& c : cases) {
    auto outcome = record_picked_files(store, c.entries);
    ASSERT_FALSE(outcome) << c.entries[0];
    EXPECT_EQ(outcome.error(), c.error);
  }
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(read_picked_file(store, (*first)[0].id).value(), "a");
}

TEST_F(PickedFileTest, FileAddressesAndNamesThatAreNotUnicode) {
  fs::path spaced = write("two words.txt", "x");
  // The first address has its space percent-encoded, the second names localhost and carries the
  // space as it is; both must give the same path.
  auto by_url = record_picked_files(store, {"file://" + (dir / "two%20words.txt").string(),
                                            "file://localhost" + spaced.string()});
  ASSERT_TRUE(by_url) << by_url.error();
  EXPECT_EQ((*by_url)[0].path, spaced);
  EXPECT_EQ((*by_url)[1].path, spaced);

  // The byte 0xFF never occurs in UTF-8. The name shows U+FFFD (bytes EF BF BD) in its place,
  // while the path keeps the raw byte so the file can still be opened.
  fs::path odd = write("bad\xff.txt", "odd bytes");
  auto files = record_picked_files(store, {odd.string()});
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ((*files)[0].name, "bad\xef\xbf\xbd.txt");
  EXPECT_EQ((*files)[0].path, odd);
  EXPECT_EQ(read_picked_file(store, (*files)[0].id).value(), "odd bytes");
}

TEST_F(PickedFileTest, ReadFailuresUseTheIdentifierUp) {
  fs::path a = write("a.txt", "a");
  auto files = record_picked_files(store, {a.string()});
  ASSERT_TRUE(files);
  fs::remove(a);
  EXPECT_EQ(read_picked_file(store, (*files)[0].id).error(), "No such file or directory");
  // The different error shows that the failed read already took the record out of the store.
  EXPECT_EQ(read_picked_file(store, (*files)[0].id).error(), "The picked file is no longer available");

}

// The cap is a context document's own limit; a file past it is refused without being read whole (the
// sparse 64 GiB file would not fit in memory).
TEST_F(PickedFileTest, FilesPastTheDocumentLimitAreRefusedUnread) {
  // 5 * 1024 * 1024 = 5,242,880, so the 5 MB of the error text counts in binary units.
  EXPECT_EQ(picked_file_read_cap, 5'242'880u);
  struct Case {
    const char* name;
    std::uint64_t size;
    bool read;
  };
  for (const Case& c : {Case{"at-cap.bin", picked_file_read_cap, true}, Case{"one-over.bin", picked_file_read_cap + 1, false},
                        Case{"huge.bin", std::uint64_t{64} << 30, false}}) {
    fs::path file = dir / c.name;
    { std::ofstream(file, std::ios::binary) << ""; }
    fs::resize_file(file, c.size);
    auto files = record_picked_files(store, {file.string()});
    ASSERT_TRUE(files) << c.name;
    // A pick accepts an oversized file and reports its full size; the cap applies when the file is
    // read.
    EXPECT_EQ((*files)[0].size, c.size) << c.name;
    auto bytes = read_picked_file(store, (*files)[0].id);
    if (c.read) {
      ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
      EXPECT_EQ(bytes->size(), c.size) << c.name;
    } else {
      ASSERT_FALSE(bytes) << c.name;
      EXPECT_EQ(bytes.error(), "Choose a file no larger than 5 MB") << c.name;
    }
    fs::remove(file);
  }
}

TEST(PickerFilter, ExtensionsMatchInAnyLetterCase) {
  // Each letter becomes a bracket pair of both cases; a digit has no case and stays bare, so 7z
  // gives *.7[zZ]. The star in a*b is bracketed to match itself and not act as a wildcard.
  EXPECT_EQ(document_filter_patterns({"pdf", "docx", "md", "7z", "a*b"}),
            (std::vector<std::string>{"*.[pP][dD][fF]", "*.[dD][oO][cC][xX]", "*.[mM][dD]", "*.7[zZ]", "*.[aA][*][bB]"}));
}

}  // namespace
}  // namespace tolvek::documents
