#pragma once
// How long the local backend's Listen leases last, how long a session whose lease ran out stays
// open for a reconnection before the backend ends it, and the listen limit of a session.

#include <cstdint>

namespace tolvek::local_platform {

struct ListenTimes {
  std::uint64_t lease_seconds = 60;
  std::uint64_t abandon_seconds = 60;
  std::uint64_t listen_limit_minutes = 90;
};

}  // namespace tolvek::local_platform
