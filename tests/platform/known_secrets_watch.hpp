#pragma once
// The secrets this process holds, as the crash reporter is told of them: installed as the one
// observer for the watch's life. Tokens are only ever compared, never shown.

#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "diagnostics/known_secrets.hpp"

namespace tolvek::platform::test {

class KnownSecretsWatch {
 public:
  KnownSecretsWatch() { diagnostics::observe_known_secrets(&observe); }
  ~KnownSecretsWatch() {
    diagnostics::observe_known_secrets(nullptr);
    std::lock_guard lock(state().mutex);
    state().held.clear();
  }
  KnownSecretsWatch(const KnownSecretsWatch&) = delete;
  KnownSecretsWatch& operator=(const KnownSecretsWatch&) = delete;

  bool holds(const std::string& text) const {
    std::lock_guard lock(state().mutex);
    return state().held.contains(text);
  }
  std::size_t count() const {
    std::lock_guard lock(state().mutex);
    return state().held.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::set<std::string, std::less<>> held;
  };
  static State& state() {
    static State s;
    return s;
  }
  static void observe(std::string_view secret, bool held) {
    std::lock_guard lock(state().mutex);
    if (held) {
      state().held.emplace(secret);
    } else if (auto it = state().held.find(secret); it != state().held.end()) {
      state().held.erase(it);
    }
  }
};

}  // namespace tolvek::platform::test
