/*
 * Turns the dispatcher's asynchronous reply into a blocking return: the reply callback fills a box
 * under its mutex, and the caller sleeps on the box's condition variable until the answer is there
 * or the time is up.
 */
#include "support/command_call/command_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tolvek::test {

CommandAnswer call_command(const desktop::CommandTable& table, desktop::App& app, const std::string& name,
                           desktop::Payload payload, desktop::Headers headers, std::optional<std::string> window) {
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<CommandAnswer> answer;
  };
  // Shared with the reply callback, because a reply that comes after the wait has ended still
  // writes here.
  auto box = std::make_shared<Box>();
  desktop::CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.headers = std::move(headers);
  call.window = std::move(window);
  call.app = &app;
  call.reply = desktop::CommandReply([box](bool ok, std::string text) {
    std::lock_guard lock(box->mutex);
    box->answer = CommandAnswer{ok, std::move(text)};
    box->changed.notify_all();
  });
  EXPECT_TRUE(desktop::dispatch_ipc_command(table, app.workers(), std::move(call))) << name;
  std::unique_lock lock(box->mutex);
  box->changed.wait_for(lock, std::chrono::seconds(60), [&] { return box->answer.has_value(); });
  return box->answer.value_or(CommandAnswer{false, "\"<no answer>\""});
}

}  // namespace tolvek::test
