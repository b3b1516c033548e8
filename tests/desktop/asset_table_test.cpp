// The generated perfect-hash tables: every key in its own slot, exact byte comparison, bodies that
// decode to the files, and script hashes that match the scripts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <set>
#include <sstream>

#include "desktop/fixture_assets.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvek::config;

// Checks the generated asset tables against the folders they were built from. The folder is walked
// into a map of keys and paths, then each key is looked up, its decoded body compared with the
// file, and its script hash recomputed independently. The program's table and the fixture's go
// through the same helper, so the folders must hold the same build as the tables. The remaining
// tests use the fixture alone for near-miss keys, hashes of single pages and damaged bodies.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a policy hash source, quotes included. The 32-byte digest becomes 44 base64 characters,
// and EVP_EncodeBlock adds the NUL that the string conversion needs, so 45 of the 64 bytes are
// used.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

// Every file of the folder, as its key.
std::map<std::string, fs::path> files_of(const fs::path& root) {
  std::map<std::string, fs::path> out;
  // Keys start with a slash, use forward slashes and are not escaped, as in "/images/a b.svg";
  // directories get none.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) out["/" + fs::relative(entry.path(), root).generic_string()] = entry.path();
  return out;
}

// Equal counts, a matching slot for every file and no shared slots together prove that the table
// holds exactly the folder's files. An ASSERT in here leaves only this helper, not the test that
// called it.
void expect_table_matches_folder(const EmbeddedAssets& assets, const fs::path& root) {
  const auto files = files_of(root);
  ASSERT_EQ(assets.entries.size(), files.size());
  std::set<std::size_t> slots;
  std::set<std::string> expected_hashes;
  for (const auto& [key, path] : files) {
    auto slot = find_slot(assets, key);
    ASSERT_TRUE(slot) << key;
    EXPECT_EQ(assets.entries[*slot].key, key);
    slots.insert(*slot);
    const std::string content = read_file(path);
    EXPECT_EQ(find_asset(assets, key), content) << key;
    // Only script files enter the global list; inline scripts belong to the page that holds them.
    if (key.ends_with(".js")) expected_hashes.insert(sha256_source(content));
  }
  EXPECT_EQ(slots.size(), files.size());
  // One displacement pair for every five keys.
  EXPECT_EQ(assets.displacements.size(), std::max<std::size_t>(1, (files.size() + 4) / 5));
  std::vector<std::string> hashes(assets.global_hashes.begin(), assets.global_hashes.end());
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  // Compared as sets, because two scripts with the same content have one and the same hash.
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected_hashes);
  // 8 characters for the opening quote and "sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(AssetTable, ProgramTableHoldsEveryFileOfTheFrontEndBuild) {
  expect_table_matches_folder(embedded_assets(), tolvek::test::program_dist());
}

TEST(AssetTable, FixtureTableHoldsEveryFileAndLooksUpExactKeysOnly) {
  const EmbeddedAssets assets = fixture::embedded();
  expect_table_matches_folder(assets, tolvek::test::fixture_dist());
  // Each key is a near miss of a likely path: other case, a missing or doubled slash, a shortened
  // name, or an escaped space. Lookup does no normalising, so a caller must unescape a path first.
  for (const char* key : {"/INDEX.html", "index.html", "/index.htm", "/index.html/", "//index.html", "",
                          "/assets/app-abcd1234.js", "/images/a%20b.svg"})
    EXPECT_FALSE(find_asset(assets, key)) << key;
  EXPECT_TRUE(find_asset(assets, "/images/a b.svg"));
}

TEST(AssetTable, PageHashesAreTheGlobalListThenThePagesOwn) {
  const EmbeddedAssets assets = fixture::embedded();
  const auto index = page_csp_hashes(assets, "/index.html");
  // Guards the indexing and the back() call below.
  ASSERT_EQ(index.size(), assets.global_hashes.size() + 1);
  for (std::size_t i = 0; i < assets.global_hashes.size(); ++i) EXPECT_EQ(index[i].source, assets.global_hashes[i]);
  // The page's one inline script.
  EXPECT_EQ(index.back().source, sha256_source("window.inline = 1;"));
  EXPECT_EQ(page_csp_hashes(assets, "/about.html").size(), assets.global_hashes.size() + 0);
  // An unknown page still gets the global list, not an empty one or an error.
  EXPECT_EQ(page_csp_hashes(assets, "/no-such-page").size(), assets.global_hashes.size());
}

TEST(AssetTable, AChangedScriptNoLongerMatchesItsHash) {
  const EmbeddedAssets assets = fixture::embedded();
  std::string body = find_asset(assets, "/assets/app-AbCd1234.js").value();
  const auto hashes = page_csp_hashes(assets, "/index.html");
  auto listed = [&](const std::string& source) {
    return std::any_of(hashes.begin(), hashes.end(), [&](const HashSource& h) { return h.source == source; });
  };
  EXPECT_TRUE(listed(sha256_source(body)));
  // Flips one bit in a copy of the script; the length stays the same and the table is untouched.
  body[0] ^= 1;
  EXPECT_FALSE(listed(sha256_source(body)));
}

TEST(AssetTable, CutOrDamagedBodiesDoNotDecode) {
  const EmbeddedAssets assets = fixture::embedded();
  const AssetEntry& entry = assets.entries[find_slot(assets, "/index.html").value()];
  std::vector<unsigned char> stored(assets.blobs + entry.offset, assets.blobs + entry.offset + entry.size);
  // The intact copy must decode first, so that the refusals below can be put down to the damage.
  ASSERT_TRUE(brotli_decode(stored));
  EXPECT_FALSE(brotli_decode(std::span(stored).first(stored.size() / 2)));
  std::vector<unsigned char> trailing = stored;
  // One byte after a complete stream is enough for refusal: the decoder has to use up its whole
  // input.
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
  std::vector<unsigned char> garbage(64, 0xff);
  EXPECT_FALSE(brotli_decode(garbage));
}

}  // namespace
