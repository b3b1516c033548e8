#pragma once
// Where the providers' APIs live. Release builds use the fixed hosts below; builds with tests may
// point them at local fakes.

#include <string>

namespace tolvek::providers {

struct ProviderHosts {
  // Origins ("https://host"), no trailing slash.
  std::string groq = "https://api.groq.com";
  std::string openai = "https://api.openai.com";
  std::string openrouter = "https://openrouter.ai";
  std::string gemini = "https://generativelanguage.googleapis.com";
  // The US (Virginia) host under which an Alibaba Cloud API host must lie.
  std::string alibaba_us_host = "dashscope-us.aliyuncs.com";
  // Test builds only: the origin that requests to an accepted Alibaba Cloud API base are sent to
  // instead of "https://<label>.<US host>" (a local fake cannot serve that name). Empty: none.
  std::string alibaba_origin_override;
  // Test builds only: a PEM file trusted in addition to the system's roots. Empty: none.
  std::string extra_ca_file;
};

ProviderHosts provider_hosts();

#ifdef TOLVEK_PROVIDER_TEST_SEAMS
void set_provider_hosts_for_testing(ProviderHosts hosts);
void reset_provider_hosts_for_testing();
#endif

}  // namespace tolvek::providers
