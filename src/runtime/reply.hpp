#pragma once
// A one-shot reply: the obligation to answer a caller exactly once. The holder answers with a value
// or an error text from any thread; a second answer is refused; a reply destroyed unanswered answers
// the runtime's "dropped" error, so a caller never waits for ever.

#include <functional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "runtime/errors.hpp"

namespace tolvek::runtime {

template <typename T>
class Reply {
 public:
  using Callback = std::move_only_function<void(Result<T>)>;

  Reply() = default;
  explicit Reply(Callback answer) : answer_(std::move(answer)) {}
  Reply(Reply&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      answer_ = std::exchange(other.answer_, nullptr);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  // Delivers the answer; false (and nothing delivered) when this reply was already answered.
  bool answer(Result<T> result) {
    Callback callback = std::exchange(answer_, nullptr);
    if (!callback) return false;
    callback(std::move(result));
    return true;
  }
  bool answered() const { return !answer_; }

 private:
  void drop() {
    if (answer_) answer(fail(std::string(kReplyDropped)));
  }
  Callback answer_;
};

}  // namespace tolvek::runtime
