/*
 * Sends one named command with a JSON payload through an App and turns its callback reply into a
 * plain return value. route blocks the calling thread until the reply is stored or 30 seconds
 * pass, so a test reads as straight-line code.
 */
#pragma once
// Routes one bridge call through an App and waits for its answer.

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "desktop/app.hpp"

namespace tolvek::desktop::testing {

struct Answer {
  bool ok = false;
  std::string json;
};

inline Answer route(App& app, std::string name, std::optional<std::string> window,
                    boost::json::value payload = boost::json::object{}) {
  struct Box {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Answer> answer;
  };
  // Shared with the reply callback, which may still run after the wait has timed out and route has
  // returned.
  auto box = std::make_shared<Box>();
  CommandCall call;
  call.name = std::move(name);
  call.payload = std::move(payload);
  call.window = std::move(window);
  call.app = &app;
  call.reply = CommandReply([box](bool ok, std::string text) {
    std::lock_guard lock(box->mutex);
    box->answer = Answer{ok, std::move(text)};
    box->changed.notify_all();
  });
  app.route_call(std::move(call));
  std::unique_lock lock(box->mutex);
  // The predicate also covers a reply that was stored before the wait began.
  box->changed.wait_for(lock, std::chrono::seconds(30), [&] { return box->answer.has_value(); });
  // After a timeout this gives a failed Answer, so the test fails on its own checks instead of
  // hanging.
  return box->answer.value_or(Answer{false, "<no answer>"});
}

inline std::string js(std::string_view text) { return boost::json::serialize(boost::json::value(text)); }

inline config::GeneratedContext app_context() { return config::build_generated_context(config::embedded_assets()); }

}  // namespace tolvek::desktop::testing
