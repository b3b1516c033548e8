#pragma once
// One call of a command as the bridge hands it over, and its one-shot reply.

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/json_pieces.hpp"

namespace tolvek::desktop {

class App;

// The bytes of a raw-body call (document uploads).
struct RawBytes {
  std::string bytes;
};

using Payload = std::variant<boost::json::value, RawBytes>;

// Header names are lower case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The answer of one call, given at most once, from any thread. When the last copy goes away
// unanswered, the call is answered with an error so that no page promise hangs.
// What a successful answer's body holds: JSON text, or raw bytes (a file handed to the page).
enum class ReplyForm : std::uint8_t { json, bytes };

class CommandReply {
 public:
  // Receives (true, the result and its form) or (false, error JSON text, json); called exactly once.
  using Sink = std::function<void(bool ok, std::string body, ReplyForm form)>;
  // A sink that does not tell the forms apart: a bytes answer reaches it as the raw bytes.
  using JsonSink = std::function<void(bool ok, std::string body)>;

  // Receives a successful answer made of pieces (see json_pieces.hpp) in place of its text.
  using PiecesSink = std::function<void(JsonPieces answer)>;

  CommandReply() = default;
  explicit CommandReply(Sink sink);
  explicit CommandReply(JsonSink sink);
  // A reply that takes pieced answers as they are; without one they reach `sink` as their text.
  CommandReply(Sink sink, PiecesSink pieces);

  void succeed(const boost::json::value& result) const;
  void succeed_json_text(std::string json) const;
  void succeed_json_pieces(JsonPieces answer) const;
  void succeed_bytes(std::string bytes) const;
  // Answers with the message as a JSON string.
  void fail(std::string_view message) const;
  // Answers with an error that is a JSON document of its own (a record rather than a message).
  void fail_json_text(std::string json) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  Payload payload;
  Headers headers;
  // Label of the calling window; none when the calling web view is not a window's web view.
  std::optional<std::string> window;
  // The calling page's document in that window (Window::page()); 0 when the call comes from no page.
  std::uint64_t page = 0;
  App* app = nullptr;
  CommandReply reply;

  const std::string* header(std::string_view name) const;
};

// The text every framework answers with for a name that no command has.
std::string command_not_found(std::string_view name);

}  // namespace tolvek::desktop
