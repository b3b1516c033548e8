#pragma once
// Start-up hooks of test builds: end-to-end tests point the real program at their local fakes
// through environment variables that name JSON files. Release builds compile none of this.
//   TOLVEK_TEST_PROVIDER_HOSTS  {"groq", "openai", "openrouter", "gemini": origins,
//                                "alibabaOrigin": origin, "extraCaFile": PEM file}
//   TOLVEK_TEST_PLATFORM        {"supabaseUrl": origin, "publishableKey": key, "caFile": PEM file}
// A member that is left out keeps the built-in value. A file that cannot be read or parsed ends the
// start with a message, so that a test never talks to the real hosts by mistake.

#include "base/result.hpp"
#include "config/app_config.hpp"

namespace tolvek::app {

Status apply_test_hooks(config::GeneratedContext& context);

}  // namespace tolvek::app
