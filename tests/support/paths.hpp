#pragma once
// Where the tests find the sources (fixtures, scripts) and the build (the tolvek program).

#include <string>

namespace tolvek::test {

std::string source_dir();
std::string build_dir();

}  // namespace tolvek::test
