// Context commands cancelled while they wait for the context command lock: when the application
// object goes (the program quits) while one command's body runs, the commands queued behind it leave
// the queue without taking the lock and answer the runtime's text for a cancelled task, their bodies
// never run, the running body finishes and answers, and the lock is free afterwards.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "context/command_frame.hpp"
#include "context/context.hpp"
#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"
#include "runtime/errors.hpp"
#include "runtime/main_thread.hpp"

namespace tolvek::context::test {
namespace {

namespace bj = boost::json;
namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Waits on a condition that another thread makes true, never longer than the limit.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_; });
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct Answer {
  bool ok = false;
  std::string json;
};

class Reply {
 public:
  void set(bool ok, std::string json) {
    std::lock_guard lock(mutex_);
    answer_ = Answer{ok, std::move(json)};
    changed_.notify_all();
  }
  std::optional<Answer> wait(std::chrono::seconds limit = 60s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return answer_.has_value(); });
    return answer_;
  }
  bool answered() {
    std::lock_guard lock(mutex_);
    return answer_.has_value();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Answer> answer_;
};

// Polls a condition of the lock's queue (it has no notification of its own) up to a limit.
template <typename F>
bool eventually(F condition, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ContextCommandCancelTest : public testing::Test {
 protected:
  ContextCommandCancelTest() : table_(context_commands()) {
    app_ = make_app();
    auto dir = app_->app_data_dir();
    EXPECT_TRUE(dir) << dir.error();
    data_ = *dir;
    std::error_code ignored;
    stdfs::remove_all(data_, ignored);
    stdfs::create_directories(data_);
    // The upload's PDF probe is where the holder's body stays until the test lets it go.
    DocumentTextReaders readers;
    readers.probe_pdf = [this](const stdfs::path&) -> Result<bool> {
      probing_.open();
      release_probe_.wait();
      return true;
    };
    install_document_text_readers(readers);
  }
  ~ContextCommandCancelTest() override {
    release_probe_.open();
    if (destroyer_.joinable()) destroyer_.join();
    install_document_text_readers({});
  }

  static std::unique_ptr<desktop::App> make_app() {
    auto app = std::make_unique<desktop::App>(config::GeneratedContext{}, desktop::AppOptions{false, 4});
    app->manage(std::make_shared<ContextPresetsStore>());
    return app;
  }

  std::shared_ptr<Reply> send(desktop::App& app, const std::string& name, desktop::Payload payload,
                              desktop::Headers headers = {}) {
    auto reply = std::make_shared<Reply>();
    desktop::CommandCall call;
    call.name = name;
    call.payload = std::move(payload);
    call.headers = std::move(headers);
    call.window = "main";
    call.app = &app;
    call.reply = desktop::CommandReply([reply](bool ok, std::string json) { reply->set(ok, std::move(json)); });
    EXPECT_TRUE(desktop::dispatch_ipc_command(table_, app.workers(), std::move(call))) << name;
    return reply;
  }

  // The program quits on a thread of its own: the App goes.
  void quit_app() {
    destroyer_ = std::thread([this] {
      app_.reset();
      app_gone_.open();
    });
  }

  stdfs::path project_file(const std::string& id) const { return data_ / "project-context" / (id + ".json"); }

  desktop::CommandTable table_;
  std::unique_ptr<desktop::App> app_;
  stdfs::path data_;
  Gate probing_, release_probe_, app_gone_;
  std::thread destroyer_;
};

TEST_F(ContextCommandCancelTest, QuittingCancelsTheCommandsWaitingForTheLockAndLetsTheRunningOneFinish) {
  auto holder = send(*app_, "project_context_add_material", desktop::RawBytes{"%PDF-1.4 held"},
                     {{"x-project-id", "held"}, {"x-file-name", "held.pdf"}});
  ASSERT_TRUE(probing_.wait()) << "the upload's body did not start";

  std::vector<std::shared_ptr<Reply>> waiting;
  std::vector<std::string> waiting_projects;
  for (int i = 0; i < 3; ++i) {
    const std::string project = "waiting-" + std::to_string(i);
    waiting_projects.push_back(project);
    waiting.push_back(send(*app_, "project_context_set_language", bj::object{{"projectId", project}, {"language", "fr"}}));
  }
  waiting.push_back(send(*app_, "context_preset_create_empty", bj::object{{"name", "Never made"}}));
  ASSERT_TRUE(eventually([] { return detail::context_commands_waiting() == 4; }))
      << detail::context_commands_waiting() << " commands wait for the lock";

  quit_app();
  for (auto& reply : waiting) {
    const auto answer = reply->wait();
    ASSERT_TRUE(answer) << "a waiting command was not answered while the program quit";
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(bj::parse(answer->json), bj::value(std::string(runtime::kTaskCancelled)));
  }
  // They left the queue; the upload's body still holds the lock and the program waits for it.
  EXPECT_EQ(detail::context_commands_waiting(), 0u);
  EXPECT_TRUE(detail::context_commands_locked());
  EXPECT_FALSE(holder->answered());
  EXPECT_FALSE(app_gone_.is_open());

  release_probe_.open();
  const auto held = holder->wait();
  ASSERT_TRUE(held) << "the running upload was not answered";
  EXPECT_TRUE(held->ok) << held->json;
  ASSERT_TRUE(app_gone_.wait());
  destroyer_.join();

  EXPECT_TRUE(stdfs::exists(project_file("held")));
  for (const auto& project : waiting_projects) EXPECT_FALSE(stdfs::exists(project_file(project))) << project;
  EXPECT_FALSE(stdfs::exists(data_ / "context-presets.json")) << "a cancelled body ran";
  EXPECT_FALSE(detail::context_commands_locked());

  // No cancelled waiter took the lock with it: the next program's commands run at once.
  auto next = make_app();
  const auto listed = send(*next, "project_context_set_language", bj::object{{"projectId", "after"}, {"language", "de"}})->wait();
  ASSERT_TRUE(listed) << "the lock was lost";
  EXPECT_TRUE(listed->ok) << listed->json;
  EXPECT_TRUE(stdfs::exists(project_file("after")));
}

TEST_F(ContextCommandCancelTest, ACommandThatArrivesWhileTheProgramQuitsIsCancelledBeforeItsBody) {
  // While the App waits for its pools (here a job of the blocking pool that holds no lock), it
  // serves the main context, where the pages' calls are delivered: a call that comes in then is
  // cancelled before its body, with the context command lock free. Its task starts before its
  // cancellation reaches it, so nothing but the quitting pool itself can stop it in time.
  auto job_runs = std::make_shared<Gate>();
  auto release_job = std::make_shared<Gate>();
  app_->blocking().spawn([job_runs, release_job] {
    job_runs->open();
    release_job->wait();
  });
  ASSERT_TRUE(job_runs->wait());
  desktop::App* quitting = app_.get();
  quit_app();
  auto late = std::make_shared<std::shared_ptr<Reply>>();
  auto delivered = std::make_shared<Gate>();
  runtime::post_to_main([this, quitting, late, delivered] {
    *late = send(*quitting, "project_context_set_language", bj::object{{"projectId", "late"}, {"language", "fr"}});
    delivered->open();
  });
  ASSERT_TRUE(delivered->wait()) << "the quitting program did not deliver the call";
  const auto answer = (*late)->wait();
  release_job->open();
  ASSERT_TRUE(answer) << "the late call was not answered";
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(bj::parse(answer->json), bj::value(std::string(runtime::kTaskCancelled)));
  ASSERT_TRUE(app_gone_.wait());
  destroyer_.join();
  EXPECT_FALSE(stdfs::exists(project_file("late")));
  EXPECT_FALSE(detail::context_commands_locked());
  EXPECT_EQ(detail::context_commands_waiting(), 0u);
}

}  // namespace
}  // namespace tolvek::context::test
