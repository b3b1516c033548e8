#pragma once
// A bridge call's answer as its reply gives it: whether it succeeded, and the JSON text.

#include <string>

namespace tolvek::test {

struct Answer {
  bool ok = false;
  std::string json;
};

}  // namespace tolvek::test
