#pragma once
// Watching the secrets this process holds (see remember_secret in scrub.hpp): they are kept where
// the crash reporter reads them (secret_registry.hpp), so that it can remove them from a dump of
// this process.

#include <string_view>

namespace tolvek::diagnostics {

// Told of every secret as it becomes held (once for each already held, when the observer is set) and
// as it stops being held; called in order, under the secrets' lock, so it must not remember or
// forget secrets itself. One observer per process; null removes it.
using KnownSecretObserver = void (*)(std::string_view secret, bool held);
void observe_known_secrets(KnownSecretObserver observer);

}  // namespace tolvek::diagnostics
