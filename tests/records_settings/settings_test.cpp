#include <gtest/gtest.h>

#include "records/enums.hpp"
#include "records/settings.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::records {
namespace {
TEST(Settings, Placeholder) { EXPECT_TRUE(settings_state_parse("{}").has_value() == false); }
}
}
