/*
 * Hands out the hosts by value, so a caller keeps one consistent set even if another is installed
 * meanwhile.
 */
#include "providers/provider_hosts.hpp"

#include "base/installed_slot.hpp"

namespace tolvek::providers {

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
namespace {
// The slot is created on first use, so it does not depend on static initialisation order.
base::InstalledSlot<ProviderHosts>& test_hosts() {
  static base::InstalledSlot<ProviderHosts> hosts;
  return hosts;
}
}  // namespace

ProviderHosts provider_hosts() { return test_hosts().get(); }

void set_provider_hosts_for_testing(ProviderHosts hosts) { test_hosts().install(std::move(hosts)); }

void reset_provider_hosts_for_testing() { set_provider_hosts_for_testing(ProviderHosts{}); }
#else
ProviderHosts provider_hosts() { return ProviderHosts{}; }
#endif

}  // namespace tolvek::providers
