#pragma once
// The tests' own search of a posted report for what is left of a secret: independent of the
// program's scrubbing, byte by byte.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvek::test {

// Every place in `report` where an 8-byte piece of `secret` stands, as "piece@offset", merged into
// runs so that a longer copy is told as one: searched at every offset of the secret.
inline std::vector<std::string> secret_pieces_in(const std::string& report, const std::string& secret) {
  constexpr std::size_t piece = 8;
  std::vector<bool> covered(report.size(), false);
  for (std::size_t from = 0; from + piece <= secret.size(); ++from) {
    const std::string_view window(secret.data() + from, piece);
    for (std::size_t at = report.find(window); at != std::string::npos; at = report.find(window, at + 1))
      std::fill(covered.begin() + static_cast<std::ptrdiff_t>(at), covered.begin() + static_cast<std::ptrdiff_t>(at + piece), true);
  }
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < report.size();) {
    if (!covered[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < report.size() && covered[end]) ++end;
    runs.push_back(fmt::format("{}@{}", report.substr(i, end - i), i));
    i = end;
  }
  return runs;
}

}  // namespace tolvek::test
