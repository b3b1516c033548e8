/*
 * Builds both clients with the extra authority file named at that moment; hosts installed later do
 * not reach a client that already exists.
 */
#include "providers/provider_clients.hpp"

#include "http/program_clients.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::providers {

http::Client make_provider_settings_client(runtime::Executor executor) {
  return http::build_provider_settings_client(std::move(executor), provider_hosts().extra_ca_file);
}

http::Client make_analysis_client(runtime::Executor executor) {
  return http::build_analysis_client(std::move(executor), provider_hosts().extra_ca_file);
}

}  // namespace tolvek::providers
