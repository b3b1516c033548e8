/*
 * Checks the cache that turns a document file into an indexed text and hands the same object to
 * later callers. Lookups go through a PDF reader that counts its calls, so the tests can tell a
 * cached answer from a new preparation. They cover what makes an entry stale (size, write time or
 * file name), eviction beyond five documents, threads asking at the same time, and failed reads.
 * The files live in a temporary directory, and one test puts a file system with planned failures
 * underneath.
 */
#include "autopilot/context_pieces/material_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <boost/json/object.hpp>

#include "base/fs_faulty.hpp"
#include "support/temp_dir.hpp"

namespace tolvek::autopilot {
namespace {

class MaterialCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = temp_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static records::ProjectMaterial material(const std::string& id, const std::string& local,
                                           const std::string& mime = "application/pdf") {
    boost::json::object o{{"id", id}, {"fileName", id + ".pdf"}, {"mimeType", mime}, {"localFileName", local}};
    return *records::project_material_from_value(o);
  }
  PdfTextReader counting_reader() {
    // The pause holds a preparation open long enough for other threads to arrive while it runs.
    // The reader captures the fixture, so a cache using it must not outlive the test.
    return [this](const std::filesystem::path& path) -> std::optional<std::string> {
      ++extractions_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return "text of " + path.filename().string();
    };
  }
  Result<SharedMaterial> lookup(MaterialCache& cache, const std::string& id, const std::filesystem::path& path,
                                const std::string& name = "") {
    const auto m = material(id, path.filename().string());
    // An empty name means the material's own file name, here the id followed by .pdf.
    return cache.lookup(path, m.id, name.empty() ? m.file_name : name, m);
  }

  test::TempDir temp_;
  // Atomic because the reader may run on any of the threads that a test starts.
  std::atomic<int> extractions_{0};
};

TEST_F(MaterialCacheTest, UnchangedDocumentIsPreparedOnce) {
  MaterialCache cache(base::posix_file_system(), counting_reader());
  const auto path = write("a.pdf", "%PDF");
  const auto first = lookup(cache, "a", path);
  const auto second = lookup(cache, "a", path);
  ASSERT_TRUE(first && second);
  // Equal pointers prove that the second lookup returned the same object and not an equal copy.
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(extractions_, 1);
  // The file name is part of the prepared text, so a lookup under another name cannot reuse it.
  EXPECT_EQ((*first)->text, "PROJECT DOCUMENT: a.pdf\n\ntext of a.pdf");
  EXPECT_FALSE((*first)->passages.empty());
  // Another file name for the same path prepares it again.
  const auto renamed = lookup(cache, "a", path, "renamed.pdf");
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->get(), first->get());
  EXPECT_EQ(extractions_, 2);
}

TEST_F(MaterialCacheTest, ChangedFileIsReadAgain) {
  MaterialCache cache(base::posix_file_system(), counting_reader());
  const auto path = write("a.pdf", "%PDF");
  const auto first = lookup(cache, "a", path);
  // The new content has another length, so the change shows even if both writes get the same time
  // stamp.
  write("a.pdf", "%PDF longer");
  const auto bigger = lookup(cache, "a", path);
  ASSERT_TRUE(first && bigger);
  EXPECT_NE(first->get(), bigger->get());
  // Same size, new write time.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  const auto touched = lookup(cache, "a", path);
  EXPECT_NE(touched->get(), bigger->get());
  EXPECT_EQ(extractions_, 3);
  // Three preparations leave one entry, since a new version replaces the old one under the same
  // path.
  EXPECT_EQ(cache.cached_paths().size(), 1u);
}

TEST_F(MaterialCacheTest, SixthDocumentEvictsTheLeastRecent) {
  MaterialCache cache(base::posix_file_system(), counting_reader());
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 6; ++i) paths.push_back(write("d" + std::to_string(i) + ".pdf", "%PDF"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(lookup(cache, "d" + std::to_string(i), paths[i]));
  ASSERT_TRUE(lookup(cache, "d0", paths[0]));  // d0 becomes the most recent; d1 is now the oldest
  ASSERT_TRUE(lookup(cache, "d5", paths[5]));
  const auto cached = cache.cached_paths();
  ASSERT_EQ(cached.size(), 5u);
  EXPECT_EQ(std::find(cached.begin(), cached.end(), paths[1]), cached.end());
  // Six documents took six preparations, so the second lookup of d0 was answered from the cache
  // and only moved it to the front.
  EXPECT_EQ(extractions_, 6);
  ASSERT_TRUE(lookup(cache, "d1", paths[1]));
  EXPECT_EQ(extractions_, 7);
}

TEST_F(MaterialCacheTest, ConcurrentRequestsShareOnePreparation) {
  MaterialCache cache(base::posix_file_system(), counting_reader());
  const auto path = write("shared.pdf", "%PDF");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and nothing is reallocated. The
  // results are read only after every join.
  std::vector<SharedMaterial> results(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { results[i] = *lookup(cache, "shared", path); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(extractions_, 1);
  for (const auto& r : results) EXPECT_EQ(r.get(), results[0].get());
}

TEST_F(MaterialCacheTest, ReadFailuresLeaveNothingPrepared) {
  base::FaultyFileSystem faulty;
  MaterialCache cache(faulty, counting_reader());
  const auto gone = temp_.path() / "gone.pdf";
  const auto missing = lookup(cache, "gone", gone);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Could not read gone.pdf: No such file or directory")) << missing.error();
  // A file that does not exist leaves no entry at all, unlike the failed open below, which keeps
  // its path queued.
  EXPECT_TRUE(cache.cached_paths().empty());

  const auto path = write("flaky.txt", "plain \xc3");
  // Only the first open fails, so the retry shows that an error is not remembered: the empty slot
  // is filled by reading the file again.
  faulty.fail_nth(base::FsOp::open, 1, EACCES);
  const auto m = material("flaky", "flaky.txt", "text/plain");
  const auto failed = cache.lookup(path, m.id, "flaky.txt", m);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Could not read flaky.txt: Permission denied")) << failed.error();
  EXPECT_EQ(cache.cached_paths().size(), 1u);  // queued with an empty slot
  const auto retried = cache.lookup(path, m.id, "flaky.txt", m);
  ASSERT_TRUE(retried) << retried.error();
  // The lone byte C3 begins a two-byte UTF-8 character that never ends, so it becomes the
  // replacement character U+FFFD.
  EXPECT_EQ((*retried)->text, "PROJECT DOCUMENT: flaky.txt\n\nplain \uFFFD");
  // The missing PDF failed before its text was extracted, and plain text does not go through the
  // PDF reader.
  EXPECT_EQ(extractions_, 0);
}

}  // namespace
}  // namespace tolvek::autopilot
