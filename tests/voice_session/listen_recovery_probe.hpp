#pragma once
// What a Listen opening left behind, as the recovery tests read it: the recovery record and the
// bodies the fake platform was sent.
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/uuid.hpp"
#include "support/fake_platform/fake_platform.hpp"
#include "voice/session/listen_recovery.hpp"

namespace tolvek::voice::test {

// The session the recovery record names ("none" without a record), with its demo scenario if any.
inline std::string recorded_session(const std::filesystem::path& record) {
  auto read = read_listen_recovery(base::posix_file_system(), record);
  if (!read) return read.error();
  if (!*read) return "none";
  return base::to_string((*read)->id) + ((*read)->demo_scenario_id ? " demo " + *(*read)->demo_scenario_id : "");
}

// The bodies posted to the platform path (under the fake's API prefix), as sent.
inline std::vector<std::string> bodies_posted(const tolvek::test::FakePlatform& fake, const std::string& api_path) {
  std::vector<std::string> out;
  const std::string target = tolvek::test::FakePlatform::kApiPrefix + api_path;
  for (const auto& r : fake.requests())
    if (r.target == target) out.push_back(r.body);
  return out;
}

}  // namespace tolvek::voice::test
