/*
 * Implements the one-shot reply that copies of a CommandReply share through one State. Each
 * answer, and the State's destructor, first sets the done flag, and only the one that finds it
 * clear reaches a sink. Pieced answers prefer their own sink and otherwise arrive as joined text.
 */
#include "desktop/command.hpp"

#include <fmt/format.h>

#include <atomic>

#include "json/writer.hpp"

namespace tolvek::desktop {

struct CommandReply::State {
  State(Sink s, PiecesSink p) : sink(std::move(s)), pieces(std::move(p)) {}
  ~State() {
    // Runs once no copy is left. The error goes through the plain sink, since the pieces sink
    // takes only successful answers.
    if (!done.exchange(true) && sink)
      sink(false, json::serialize(boost::json::value("the command ended without an answer")), ReplyForm::json);
  }
  void answer(bool ok, std::string body, ReplyForm form = ReplyForm::json) {
    // The exchange tests and sets in one atomic step, so of two threads answering at once one
    // passes and the other's body is dropped.
    if (done.exchange(true)) return;
    if (sink) sink(ok, std::move(body), form);
  }
  void answer_pieces(JsonPieces answer) {
    if (done.exchange(true)) return;
    if (pieces) pieces(std::move(answer));
    else if (sink) sink(true, json_pieces_text(answer), ReplyForm::json);
  }
  Sink sink;
  PiecesSink pieces;
  std::atomic<bool> done{false};
};

CommandReply::CommandReply(Sink sink) : state_(std::make_shared<State>(std::move(sink), nullptr)) {}

CommandReply::CommandReply(Sink sink, PiecesSink pieces)
    : state_(std::make_shared<State>(std::move(sink), std::move(pieces))) {}

CommandReply::CommandReply(JsonSink sink)
    : CommandReply(Sink([sink = std::move(sink)](bool ok, std::string body, ReplyForm) {
        // The wrapping Sink is non-empty even around an empty JsonSink, so State's own test would
        // not catch that case.
        if (sink) sink(ok, std::move(body));
      })) {}

void CommandReply::succeed(const boost::json::value& result) const {
  if (state_) state_->answer(true, json::serialize(result));
}

void CommandReply::succeed_json_text(std::string json) const {
  if (state_) state_->answer(true, std::move(json));
}

void CommandReply::succeed_json_pieces(JsonPieces answer) const {
  if (state_) state_->answer_pieces(std::move(answer));
}

void CommandReply::succeed_bytes(std::string bytes) const {
  if (state_) state_->answer(true, std::move(bytes), ReplyForm::bytes);
}

void CommandReply::fail(std::string_view message) const {
  if (state_) state_->answer(false, json::serialize(boost::json::value(message)));
}

void CommandReply::fail_json_text(std::string json) const {
  if (state_) state_->answer(false, std::move(json));
}

// A default-constructed reply has no State and counts as answered.
bool CommandReply::answered() const { return !state_ || state_->done.load(); }

// Compares exactly, so the wanted name must be lower case. The first match wins, and the pointer
// holds only while the headers stay unchanged.
const std::string* CommandCall::header(std::string_view wanted) const {
  for (const auto& [name, value] : headers)
    if (name == wanted) return &value;
  return nullptr;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

}  // namespace tolvek::desktop
