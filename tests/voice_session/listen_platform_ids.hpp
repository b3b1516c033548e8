#pragma once
// The ids and paths that the Listen platform tests share: the session they open and the fake
// platform's API prefix.

#include <string>

#include "base/uuid.hpp"
#include "support/fake_platform/fake_platform.hpp"

namespace tolvek::voice::test {

inline constexpr const char* kSession = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
inline const std::string kApi = tolvek::test::FakePlatform::kApiPrefix;

inline base::Uuid uuid(const char* text) { return *base::parse_uuid_hyphenated(text); }

}  // namespace tolvek::voice::test
