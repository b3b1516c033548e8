#include "providers/provider_hosts.hpp"

#include <mutex>

namespace tolvek::providers {

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
namespace {
std::mutex hosts_mutex;
ProviderHosts& test_hosts() {
  static ProviderHosts hosts;
  return hosts;
}
}  // namespace

ProviderHosts provider_hosts() {
  std::lock_guard lock(hosts_mutex);
  return test_hosts();
}

void set_provider_hosts_for_testing(ProviderHosts hosts) {
  std::lock_guard lock(hosts_mutex);
  test_hosts() = std::move(hosts);
}

void reset_provider_hosts_for_testing() { set_provider_hosts_for_testing(ProviderHosts{}); }
#else
ProviderHosts provider_hosts() { return ProviderHosts{}; }
#endif

}  // namespace tolvek::providers
