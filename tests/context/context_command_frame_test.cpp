// The frame of the context commands: one at a time under the context command lock, argument errors
// answered without waiting for it, and a failed command not keeping the next one out.
#include <gtest/gtest.h>

#include <future>

#include "context/command_frame.hpp"
#include "context_command_fixture.hpp"

namespace tolvek::context::test {
namespace {

// Holds the context command lock from a task of its own until released.
class LockHolder {
 public:
  explicit LockHolder(desktop::App& app) {
    auto taken = std::make_shared<std::promise<void>>();
    auto taken_future = taken->get_future();
    auto release = release_.get_future().share();
    runtime::spawn_on(
        app.workers().executor(),
        [](std::shared_ptr<std::promise<void>> taken, std::shared_future<void> release) -> detail::Awaitable<void> {
          auto guard = co_await detail::lock_context_commands();
          taken->set_value();
          // Blocks this worker only: the test has workers to spare.
          release.wait();
        }(taken, release))
        .detach();
    taken_future.wait();
  }
  ~LockHolder() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> release_;
  bool released_ = false;
};

TEST_F(ContextCommandTest, CommandsWaitForTheLockButArgumentErrorsDoNot) {
  LockHolder holder(app_);
  auto waiting = send("project_context_set_language", bj::object{{"projectId", "p"}, {"language", "fr"}});
  auto bad = send("project_context_set_language", bj::object{{"projectId", "p"}}).wait(std::chrono::seconds(30));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("language"), std::string::npos) << bad.json;
  EXPECT_FALSE(waiting.answered());
  EXPECT_FALSE(stdfs::exists(project_file("p")));
  holder.release();
  EXPECT_TRUE(waiting.wait().ok);
  EXPECT_TRUE(stdfs::exists(project_file("p")));
  EXPECT_FALSE(detail::context_commands_locked());
}

TEST_F(ContextCommandTest, CommandsSentTogetherRunOneAfterAnother) {
  // Each upload probes a PDF with the worker; were two bodies to overlap, two would be inside the
  // probe at once.
  std::atomic<int> inside{0}, most{0};
  DocumentTextReaders readers;
  readers.probe_pdf = [&](const stdfs::path& path) {
    const int now = ++inside;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    auto result = pdf_text::probe_pdf_text(path, {TOLVEK_PDF_WORKER_HOST, {}});
    --inside;
    return result;
  };
  install_document_text_readers(readers);
  std::vector<PendingCall> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(send("project_context_add_material", desktop::RawBytes{"%PDF-1.4 broken"},
                         {{"x-project-id", "p"}, {"x-file-name", "f" + std::to_string(i) + ".pdf"}}));
    calls.push_back(send("project_context_status", bj::object{{"projectId", "p"}}));
  }
  for (auto& c : calls) c.wait();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(ContextCommandTest, ABodyThatThrowsIsAnsweredWithTheFailedTaskAndReleasesTheLocks) {
  DocumentTextReaders readers;
  readers.probe_pdf = [](const stdfs::path&) -> Result<bool> { throw std::runtime_error("probe exploded"); };
  install_document_text_readers(readers);
  const std::string error = error_of(upload_to_project("p", "a.pdf", "%PDF-1.4 whatever"));
  EXPECT_NE(error.find("probe exploded"), std::string::npos) << error;
  EXPECT_FALSE(stdfs::exists(project_file("p")));
  EXPECT_TRUE(upload_to_project("p", "a.txt", "text").ok);
  EXPECT_FALSE(detail::context_commands_locked());
}

TEST_F(ContextCommandTest, AFailedCommandDoesNotKeepTheNextOneOut) {
  EXPECT_FALSE(call("context_preset_rename", {{"presetId", "preset-x"}, {"name", "A"}}).ok);
  EXPECT_FALSE(upload_to_project("p", "a.txt", "").ok);
  EXPECT_TRUE(call("context_presets_list").ok);
  EXPECT_FALSE(detail::context_commands_locked());
}

}  // namespace
}  // namespace tolvek::context::test
