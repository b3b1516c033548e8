#pragma once
// The program's long-lived clients and their settings: the platform client (never follows a
// redirect: a 3xx answer reaches the caller as it is), the provider settings client and the analysis
// client (a limit on each silence while reading, none on the whole request).

#include <string>

#include "http/client.hpp"

namespace tolvek::http {

// Connect 10 s, whole request 150 s, redirects never followed.
ClientOptions platform_client_options();
// Connect 8 s, whole request 30 s, the library's redirect policy.
ClientOptions provider_settings_client_options();
// Connect 8 s, at most 300 s without receiving anything, no whole-request limit.
ClientOptions analysis_client_options();

// Each calls prepare_tls() (through the client) first. `extra_ca_file` is for test peers only.
Client build_platform_client(runtime::Executor executor, std::string extra_ca_file = {});
Client build_provider_settings_client(runtime::Executor executor, std::string extra_ca_file = {});
Client build_analysis_client(runtime::Executor executor, std::string extra_ca_file = {});

}  // namespace tolvek::http
