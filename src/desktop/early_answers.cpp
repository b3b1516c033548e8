/*
 * Collects command answers for a window before its page loads and writes them into the document
 * served to it. hold_early_answers registers a holder for the window, ask_early sends calls whose
 * replies land in it, and take_early_answers removes it and turns its contents into JSON for
 * with_early_answers. A holder closes for good when it is taken or when one of its change events
 * arrives, and replies that come later are ignored.
 */
#include "desktop/early_answers.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <map>
#include <utility>

#include "desktop/app.hpp"
#include "desktop/command.hpp"
#include "desktop/executors.hpp"

namespace tolvek::desktop {
namespace {

// Every window's held answers, one registry per App; it watches the App's events once made.
struct HeldEarlyAnswers {
  // Guards by_window. The event observer takes a holder's own mutex while it has this one, so code
  // that has a holder's mutex must not ask for this one.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<EarlyAnswers>, std::less<>> by_window;
};

std::shared_ptr<HeldEarlyAnswers> registry_of(App& app, bool make) {
  // Makes the lookup and the creation one step; otherwise two threads could both find nothing and
  // each install a registry.
  static std::mutex making;
  std::lock_guard lock(making);
  if (auto held = app.managed<HeldEarlyAnswers>()) return held;
  if (!make) return nullptr;
  auto held = std::make_shared<HeldEarlyAnswers>();
  app.manage(held);
  // The observer holds the registry weakly, so it does not keep it alive, and an event that comes
  // after it has gone does nothing.
  app.observe_events([weak = std::weak_ptr<HeldEarlyAnswers>(held)](std::string_view event, const boost::json::value&) {
    auto registry = weak.lock();
    if (!registry) return;
    std::lock_guard lock(registry->mutex);
    for (auto& [_, answers] : registry->by_window)
      if (answers->dropped_by(event)) answers->drop();
  });
  return held;
}

}  // namespace

EarlyAnswers::EarlyAnswers(std::string window, std::vector<std::string> changes)
    : window_(std::move(window)), changes_(std::move(changes)) {}

bool EarlyAnswers::dropped_by(std::string_view event) const {
  return std::ranges::find(changes_, event) != changes_.end();
}

void EarlyAnswers::add(const std::string& command, bool ok, boost::json::value answer) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  answers_[command] = boost::json::object{{"ok", ok}, {"value", std::move(answer)}};
}

void EarlyAnswers::drop() {
  std::lock_guard lock(mutex_);
  // Clearing alone would let a reply still on its way, perhaps worked out before the change, be
  // stored afterwards.
  closed_ = true;
  answers_.clear();
}

std::optional<std::string> EarlyAnswers::take() {
  std::lock_guard lock(mutex_);
  const bool held = !closed_ && !answers_.empty();
  // Set even when nothing is held: the document goes out without answers, and a late one has
  // nowhere to go.
  closed_ = true;
  if (!held) return std::nullopt;
  std::string text = boost::json::serialize(answers_);
  answers_.clear();
  return text;
}

std::shared_ptr<EarlyAnswers> hold_early_answers(App& app, std::string window, std::vector<std::string> changes) {
  auto registry = registry_of(app, true);
  auto answers = std::make_shared<EarlyAnswers>(window, std::move(changes));
  std::lock_guard lock(registry->mutex);
  registry->by_window[std::move(window)] = answers;
  return answers;
}

void ask_early(App& app, const std::shared_ptr<EarlyAnswers>& held, const std::string& command,
               std::function<void(bool ok, const boost::json::value& answer)> then) {
  CommandCall call;
  call.name = command;
  call.payload = boost::json::object{};
  call.window = held->window();
  call.app = &app;
  call.reply = CommandReply(CommandReply::Sink(
      [held, command, then = std::move(then)](bool ok, std::string body, ReplyForm form) {
        if (form != ReplyForm::json) return;
        boost::system::error_code error;
        boost::json::value answer = boost::json::parse(body, error);
        if (error) return;
        // Must come before add, which moves the answer away.
        if (then) then(ok, answer);
        held->add(command, ok, std::move(answer));
      }));
  // Calls reach the commands from the main loop, as a page's do.
  post_to_main([&app, call = std::move(call)]() mutable { app.route_call(std::move(call)); });
}

std::optional<std::string> take_early_answers(App& app, std::string_view window) {
  auto registry = registry_of(app, false);
  if (!registry) return std::nullopt;
  std::shared_ptr<EarlyAnswers> answers;
  {
    std::lock_guard lock(registry->mutex);
    auto it = registry->by_window.find(window);
    if (it == registry->by_window.end()) return std::nullopt;
    // Taken out under the lock, so a second request for the same window finds nothing.
    answers = std::move(it->second);
    registry->by_window.erase(it);
  }
  return answers->take();
}

std::string with_early_answers(std::string document, std::string_view answers_json) {
  std::string block = "<script type=\"application/json\" id=\"" + std::string(early_answers_element_id) + "\">";
  // In JSON a "<" stands only inside a string, where its escape means the same.
  for (char c : answers_json) {
    if (c == '<') block += "\\u003c";
    else block += c;
  }
  block += "</script>";
  const std::size_t head_end = document.find("</head>");
  document.insert(head_end == std::string::npos ? document.size() : head_end, block);
  return document;
}

}  // namespace tolvek::desktop
