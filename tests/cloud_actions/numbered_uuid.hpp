#pragma once
// Action and owner ids told apart by their last byte (a version-4 id, as the records require).

#include <cstdint>

#include "base/uuid.hpp"

namespace tolvek::cloud_actions::test {

inline base::Uuid uuid(int n) {
  base::Uuid id;
  id.bytes[15] = static_cast<std::uint8_t>(n);
  id.bytes[6] = 0x40;
  return id;
}

}  // namespace tolvek::cloud_actions::test
