#include <gtest/gtest.h>

#include "app/windows/menu_bar.hpp"

namespace {

struct Case {
  const char* text;
  bool accepted;
};

TEST(ShortcutAccelerator, NeedsAModifierBeforeTheKey) {
  const Case cases[] = {
      {"Alt+Super+O", true},
      {"ALT+O", true},                  // modifiers compare without case
      {"CmdOrControl+Shift+K", true},
      {"O+Alt", false},                 // the only modifier stands where the key goes
      {"Alt", false},                   // one part alone
      {"Shift+O", false},               // Shift is not a modifier here
      {"  ctrl  +  O ", true},          // white space around the parts is ignored
      {"\u00a0ctrl\u2003+O", true},     // also Unicode white space
      {"+Alt+O", true},                 // an empty first part is skipped
      {"Alt+", true},                   // the empty last part is the key
      {"+", false},
      {"", false},
      {"Control+Option", true},
      {"Hyper+O", false},
      {"alt-ctrl+O", false},            // not split at '-'
      {"commandorctrl+F1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tolvek::app::validate_shortcut_accelerator(c.text), c.accepted) << c.text;
}

}  // namespace
