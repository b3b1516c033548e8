// Appends performance records (payload size and round number given) to the file named by its first
// argument until it is killed.
#include <cstdio>
#include <string>

#include "autopilot/performance/performance_log.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::uint64_t round = std::stoull(argv[3]);
  const std::filesystem::path path = argv[1];
  const std::string payload(std::stoul(argv[2]), 'z');
  for (std::uint64_t seq = 0;; ++seq) {
    const auto written = tolvek::autopilot::write_performance_event(
        path, {{"schemaVersion", 1}, {"eventType", "ai_request"}, {"round", round}, {"seq", seq}, {"payload", payload}});
    if (!written) return 1;
  }
}
