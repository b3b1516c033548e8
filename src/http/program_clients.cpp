/*
 * Pairs fixed time-out and redirect settings with a caller's executor and CA file. The options
 * functions hold the settings alone; one shared helper adds the CA path and constructs the client,
 * so each build call yields a client with its own connection pool.
 */
#include "http/program_clients.hpp"

#include <chrono>
#include <utility>

namespace tolvek::http {

using namespace std::chrono_literals;

ClientOptions platform_client_options() {
  // Fields not named here keep the ClientOptions defaults: idle_timeout stays unset, so a peer
  // that falls silent is bounded by the 150 s total.
  return ClientOptions{.connect_timeout = 10s, .total_timeout = 150s, .follow_redirects = false};
}

ClientOptions provider_settings_client_options() {
  return ClientOptions{.connect_timeout = 8s, .total_timeout = 30s};
}

ClientOptions analysis_client_options() {
  // A long answer may keep streaming past any fixed total, as long as no single silence reaches
  // 300 s.
  return ClientOptions{.connect_timeout = 8s, .idle_timeout = 300s};
}

namespace {
Client build(runtime::Executor executor, ClientOptions options, std::string extra_ca_file) {
  options.extra_ca_file = std::move(extra_ca_file);
  return Client(std::move(executor), std::move(options));
}
}  // namespace

Client build_platform_client(runtime::Executor executor, std::string extra_ca_file) {
  return build(std::move(executor), platform_client_options(), std::move(extra_ca_file));
}
Client build_provider_settings_client(runtime::Executor executor, std::string extra_ca_file) {
  return build(std::move(executor), provider_settings_client_options(), std::move(extra_ca_file));
}
Client build_analysis_client(runtime::Executor executor, std::string extra_ca_file) {
  return build(std::move(executor), analysis_client_options(), std::move(extra_ca_file));
}

}  // namespace tolvek::http
