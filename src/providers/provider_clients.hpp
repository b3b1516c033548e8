#pragma once
// The one place where the HTTP clients of own-key provider requests are made: each with the
// program's settings for its traffic and, in builds with tests, the extra authority that the test
// hooks name, so that every provider request can be pointed at a local fake over TLS.

#include "http/client.hpp"
#include "runtime/runtime.hpp"

namespace tolvek::providers {

// The model lists: connect 8 s, whole request 30 s.
http::Client make_provider_settings_client(runtime::Executor executor);
// The capture analysis and the regeneration: connect 8 s, at most 300 s of silence while reading,
// no limit on the whole request (a request may set its own).
http::Client make_analysis_client(runtime::Executor executor);

}  // namespace tolvek::providers
