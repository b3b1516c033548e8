#pragma once
// The stores' tests use the shared temporary-directory fixture.

#include "base/temp_dir_fixture.hpp"

namespace tolvek::store::test {

namespace stdfs = std::filesystem;
using base::test::TempDirTest;

}  // namespace tolvek::store::test
