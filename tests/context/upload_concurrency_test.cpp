// Uploads and removals of a project's documents through the context commands while other threads
// read the same project the way capture analysis does (its effective context, then its documents):
// every read succeeds, lists at most five distinct documents, and every listed file that is there
// holds exactly what was uploaded for it, never part of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "context_command_fixture.hpp"

namespace tolvek::context::test {
namespace {

TEST_F(ContextCommandTest, UploadsNeverShowHalfWrittenDocumentsToReaders) {
  constexpr int kRounds = 24;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, listed{0}, bad{0};
  std::mutex first_mutex;
  std::string first_problem;
  auto problem = [&](std::string text) {
    ++bad;
    std::lock_guard lock(first_mutex);
    if (first_problem.empty()) first_problem = std::move(text);
  };

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto effective = effective_project_context(app_, "shared");
        ++reads;
        if (!effective) {
          problem("read failed: " + effective.error());
          continue;
        }
        const auto& materials = effective->context.materials;
        if (materials.size() > 5) problem("more than five documents");
        std::set<std::string> ids;
        for (const auto& m : materials) {
          if (!ids.insert(m.id).second) problem("a document listed twice");
          auto path = stored_document_path(effective->documents_dir, m);
          if (!path) {
            problem("a stored name that may not be used");
            continue;
          }
          std::ifstream in(*path, std::ios::binary);
          if (!in) continue;  // removed since the context was read
          ++listed;
          std::stringstream content;
          content << in.rdbuf();
          const std::string bytes = content.str();
          if (bytes.size() != m.size_bytes ||
              bytes.find_first_not_of(bytes.empty() ? 'x' : bytes[0]) != std::string::npos)
            problem("a document file that is not the one uploaded: " + m.file_name);
        }
      }
    });
  }

  std::vector<PendingCall> statuses;
  for (int round = 0; round < kRounds; ++round) {
    const char fill = static_cast<char>('a' + round % 26);
    const std::string body(20'000 + 997 * round, fill);
    const auto added = upload_to_project("shared", "doc" + std::to_string(round) + ".txt", body);
    ASSERT_TRUE(added.ok) << added.json;
    statuses.push_back(send("project_context_status", bj::object{{"projectId", "shared"}}));
    const auto docs = status_of(added).at("materials").as_array();
    if (docs.size() >= 3) {
      ASSERT_TRUE(
          call("project_context_remove_material", {{"projectId", "shared"}, {"materialId", docs[0].at("id")}}).ok);
    }
  }
  for (auto& s : statuses) EXPECT_TRUE(s.wait().ok);
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0) << first_problem;
  EXPECT_GT(reads.load(), kRounds);
  EXPECT_GT(listed.load(), 0);
}

}  // namespace
}  // namespace tolvek::context::test
