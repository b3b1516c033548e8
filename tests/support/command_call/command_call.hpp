#pragma once
// One command call through the real dispatcher, as a page makes it, and its answer once it comes.

#include <optional>
#include <string>

#include "desktop/app.hpp"
#include "desktop/dispatch.hpp"

namespace tolvek::test {

struct CommandAnswer {
  bool ok = false;
  std::string json;  // the result's JSON text, the error as a JSON string, or a binary answer's bytes
};

// Dispatches `name` with `payload` from the window `window` of `app` and waits for the answer (at
// most a minute; then a failed answer "<no answer>"). A call the dispatcher refuses to route fails
// the test.
CommandAnswer call_command(const desktop::CommandTable& table, desktop::App& app, const std::string& name,
                           desktop::Payload payload, desktop::Headers headers = {},
                           std::optional<std::string> window = std::string("main"));

}  // namespace tolvek::test
