#pragma once
// The US host that an Alibaba Cloud API base must lie under, and an API base accepted under it.

#include <string>

#include "providers/provider_hosts.hpp"

namespace tolvek::providers::test {

inline const std::string kUsHost = ProviderHosts{}.alibaba_us_host;
inline const std::string kAlibabaBase = "https://ws-1." + kUsHost + "/compatible-mode/v1";

}  // namespace tolvek::providers::test
