#pragma once
// Reading the body of an ipc:// call through the main loop, a chunk per turn of the loop, so that
// windows are drawn and other calls answered while a large body comes in. Main thread only.

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.hpp"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace tolvek::desktop {

// At most `limit` bytes (the rest of a longer body is left unread), refused past the largest body a
// command takes. `done` runs from the main loop once the body is read, or could not be.
using BodyDone = std::function<void(Result<std::string> body)>;
void read_request_body(WebKitURISchemeRequest* request, std::size_t limit, BodyDone done);

}  // namespace tolvek::desktop
