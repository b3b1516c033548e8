#pragma once
// How the updater tells a failed request that never reached the update server from one it answered.

#include "http/client.hpp"

namespace tolvek::app_updates {

// A failed connection, a time-out, or a request that could not be sent: the server was not reached.
inline bool reaches_nobody(http::ErrorKind kind) {
  return kind == http::ErrorKind::connect || kind == http::ErrorKind::timeout || kind == http::ErrorKind::read;
}

}  // namespace tolvek::app_updates
