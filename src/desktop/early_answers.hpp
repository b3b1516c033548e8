#pragma once
// Answers that a window's next document carries from the start. The core asks its own commands for
// the window before the page has loaded (the web process takes a good hundred milliseconds to start),
// and the document it then serves holds their answers in a data block. The page reads them as its
// script starts, where asking would cost a round trip that, at start-up, waits behind the page's
// first paint.
//
// An answer is as fresh as the moment it was given: one of the events that announce a change of it
// drops every answer held, and the document is then served without them. A document takes them once.

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::desktop {

class App;

// The element id of the data block: the page looks it up by this name.
inline constexpr std::string_view early_answers_element_id = "tolvek-early-answers";

// The answers held for one window's next document; any thread.
class EarlyAnswers {
 public:
  EarlyAnswers(std::string window, std::vector<std::string> changes);

  const std::string& window() const { return window_; }
  // Whether the event announces a change of what is held.
  bool dropped_by(std::string_view event) const;

  // One command's answer: its result, or (not `ok`) its error, as the page would have had it.
  void add(const std::string& command, bool ok, boost::json::value answer);
  void drop();
  // The answers as one JSON object ({"command": {"ok": true, "value": ...}}), handed out once;
  // nothing when none is held or they were dropped.
  std::optional<std::string> take();

 private:
  const std::string window_;
  const std::vector<std::string> changes_;
  mutable std::mutex mutex_;
  boost::json::object answers_;
  bool closed_ = false;
};

// Holds answers for `window`'s next document, dropped by any of the `changes` events the App emits.
// Replaces what was held for that window before.
std::shared_ptr<EarlyAnswers> hold_early_answers(App& app, std::string window, std::vector<std::string> changes);

// Asks the command as the window's page would, with no arguments; its answer goes into `held`.
// `then` hears the answer first (on the answering thread), for a caller that asks further on it.
void ask_early(App& app, const std::shared_ptr<EarlyAnswers>& held, const std::string& command,
               std::function<void(bool ok, const boost::json::value& answer)> then = {});

// What is held for the window's next document, once.
std::optional<std::string> take_early_answers(App& app, std::string_view window);

// The document with the answers' data block at the end of its head (at the end of the document when
// it has none). The JSON text is written so that no "<" in it can end the block.
std::string with_early_answers(std::string document, std::string_view answers_json);

}  // namespace tolvek::desktop
