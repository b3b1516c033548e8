/*
 * Hands the tests two folder paths fixed at compile time.
 */
#include "support/paths.hpp"

namespace tolvek::test {

std::string source_dir() { return TOLVEK_SOURCE_ROOT; }
std::string build_dir() { return TOLVEK_BUILD_ROOT; }

}  // namespace tolvek::test
