// Defaults, validation and the repair of records read from settings.json.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "records/settings.hpp"
#include "store/settings/settings_defaults.hpp"
#include "support/paths.hpp"

namespace tolvek::store {
namespace {

using records::SettingsState;
using records::ShortcutMap;

// Checks three things about a settings record: which values validation accepts, what a new record
// contains, and how the repair changes an older one. The tests start from
// build_default_settings(), change only what a case is about, and compare the outcome with a
// literal, so each of them relies on the defaults being valid. Validation is compared by its exact
// error text, which also shows which rule decided first. The repair goes through
// migrate_legacy_shortcuts(), which handles the stealth setting as well as the shortcuts. One
// further test ties the built-in record to settings_defaults.json in the source tree.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row of the validation table: change edits a default record in place, and error is the
// complete text expected back, not a fragment of it.
struct ValidationCase {
  const char* name;
  std::function<void(SettingsState&)> change;
  const char* error;  // nullptr: valid
};

TEST(SettingsValidation, Table) {
  // Limits are probed on both sides: width 400 and 5740 pass while 399 fails. The accelerator
  // limit counts the whole text: "Alt+" is 4 bytes, so 92 more make the accepted 96 and 93 more
  // make the refused 97. An unknown action name passes here, because dropping it is the repair's
  // work.
  const ValidationCase cases[] = {
      {"defaults", [](SettingsState&) {}, nullptr},
      {"transparency 0", [](SettingsState& s) { s.focus_mode.transparency = 0; }, nullptr},
      {"transparency 90", [](SettingsState& s) { s.focus_mode.transparency = 90; }, nullptr},
      {"transparency 90.5", [](SettingsState& s) { s.focus_mode.transparency = 90.5; }, "invalid Focus Mode transparency"},
      {"transparency -0.1", [](SettingsState& s) { s.focus_mode.transparency = -0.1; }, "invalid Focus Mode transparency"},
      {"transparency NaN", [](SettingsState& s) { s.focus_mode.transparency = kNaN; }, "invalid Focus Mode transparency"},
      {"transparency decides before geometry",
       [](SettingsState& s) {
         // All three values are out of range and belong to three different rules, so the expected
         // text proves that transparency is examined before either geometry.
         s.focus_mode.transparency = 95;
         s.focus_mode.width = 1;
         s.prompter.workspace_width = 1;
       },
       "invalid Focus Mode transparency"},
      {"width 400", [](SettingsState& s) { s.focus_mode.width = 400; }, nullptr},
      {"width 5740", [](SettingsState& s) { s.focus_mode.width = 5740; }, nullptr},
      {"width 399", [](SettingsState& s) { s.focus_mode.width = 399; }, "invalid Focus Mode window geometry"},
      {"height 3000.1", [](SettingsState& s) { s.focus_mode.height = 3000.1; }, "invalid Focus Mode window geometry"},
      {"x without y", [](SettingsState& s) { s.focus_mode.position_x = 10; }, "invalid Focus Mode window geometry"},
      {"position 100000.5",
       [](SettingsState& s) {
         // Half a unit beyond the limit. y is set too, since x on its own would already be refused
         // with the same text and the limit would go untested.
         s.focus_mode.position_x = 100000.5;
         s.focus_mode.position_y = 0;
       },
       "invalid Focus Mode window geometry"},
      {"position -100000",
       [](SettingsState& s) {
         // Both ends of the position range are themselves allowed, the negative one as well as the
         // positive one.
         s.focus_mode.position_x = -100000;
         s.focus_mode.position_y = 100000;
       },
       nullptr},
      {"geometry decides before the rest",
       [](SettingsState& s) {
         // The theme alone would give "invalid Tolvek settings"; the geometry text must win
         // because Focus Mode geometry is judged before the application section.
         s.focus_mode.height = 299;
         s.application.theme = "Dark";
       },
       "invalid Focus Mode window geometry"},
      {"workspace width 5741", [](SettingsState& s) { s.prompter.workspace_width = 5741; }, "invalid Tolvek settings"},
      {"workspace width 600", [](SettingsState& s) { s.prompter.workspace_width = 600; }, nullptr},
      {"layout version 0", [](SettingsState& s) { s.prompter.workspace_layout_version = 0; }, "invalid Tolvek settings"},
      {"layout version 4", [](SettingsState& s) { s.prompter.workspace_layout_version = 4; }, "invalid Tolvek settings"},
      {"layout version 1", [](SettingsState& s) { s.prompter.workspace_layout_version = 1; }, nullptr},
      {"language upper case", [](SettingsState& s) { s.application.language = "DE"; }, "invalid Tolvek settings"},
      {"language with region", [](SettingsState& s) { s.application.language = "de-DE"; }, "invalid Tolvek settings"},
      {"language zh", [](SettingsState& s) { s.application.language = "zh"; }, nullptr},
      {"theme capitalised", [](SettingsState& s) { s.application.theme = "Dark"; }, "invalid Tolvek settings"},
      {"stealth unset", [](SettingsState& s) { s.application.stealth_mode.reset(); }, "invalid Tolvek settings"},
      {"infinite workspace height", [](SettingsState& s) { s.prompter.workspace_height = kInf; },
       "invalid Tolvek settings"},
      {"context width 263", [](SettingsState& s) { s.prompter.workspace_context_width = 263; }, "invalid Tolvek settings"},
      {"sidebar width 321", [](SettingsState& s) { s.prompter.workspace_sidebar_width = 321; }, "invalid Tolvek settings"},
      {"workspace y without x", [](SettingsState& s) { s.prompter.workspace_position_y = 5; }, "invalid Tolvek settings"},
      {"accelerator of 97 bytes",
       [](SettingsState& s) { s.shortcuts["toggleWindow"] = "Alt+" + std::string(93, 'A'); },
       "invalid Tolvek settings"},
      {"accelerator of 96 bytes",
       [](SettingsState& s) { s.shortcuts["toggleWindow"] = "Alt+" + std::string(92, 'A'); }, nullptr},
      {"accelerator without modifier", [](SettingsState& s) { s.shortcuts["toggleWindow"] = "F5"; },
       "invalid Tolvek settings"},
      {"unset accelerator", [](SettingsState& s) { s.shortcuts["toggleWindow"] = std::nullopt; }, nullptr},
      {"seventh action", [](SettingsState& s) { s.shortcuts["somethingElse"] = "Ctrl+K"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for every row, so that no change leaks into the next one and a refusal can
    // only come from this row's change.
    SettingsState state = build_default_settings();
    c.change(state);
    Status r = validate_settings_state(state);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error();
    } else {
      // ASSERT rather than EXPECT: error() may only be read from a failed result. A row wrongly
      // accepted therefore ends the test, and the rows after it do not run.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The values are spelled out here on purpose: the comparison with settings_defaults.json below
// cannot notice a value that changes in the file and in the record together.
TEST(SettingsDefaults, Values) {
  const SettingsState d = build_default_settings();
  EXPECT_EQ(d.prompter.workspace_layout_version, 3);
  EXPECT_EQ(d.prompter.workspace_width, 1280);
  EXPECT_FALSE(d.application.stealth_introduction_seen);
  // Must be set to false, not left unset: validation refuses a record whose stealth mode has no
  // value.
  EXPECT_EQ(d.application.stealth_mode, std::optional<bool>(false));
  EXPECT_EQ(d.application.language, "auto");
  EXPECT_EQ(d.application.theme, "system");
  EXPECT_EQ(d.focus_mode.transparency, 30);
  // The whole map is compared, so an additional or a missing action fails just as a changed
  // accelerator does.
  ShortcutMap expected{{"toggleFocusMode", "Alt+Super+O"},  {"toggleWindow", "Alt+Super+A"},
                       {"pinTolvek", "Alt+Super+P"},        {"autopilotCapture", "Alt+Super+S"},
                       {"autopilotScreenCapture", "Alt+Super+C"}, {"voiceAssistant", "Alt+Super+V"}};
  EXPECT_EQ(d.shortcuts, expected);
}

// The page and the core both take a new record's values from settings_defaults.json: every value in it
// must reach the record (a misspelt key would silently leave the codec's own default), and the file
// must hold every key the core writes and no other.
// Numbers by value: the file writes 30 where the codec writes 30.0.
bool same_json(const boost::json::value& a, const boost::json::value& b) {
  // Boost.JSON keeps integers and doubles as different kinds, and its == holds 30 and 30.0 apart;
  // converting both to double makes them equal.
  if (a.is_number() && b.is_number()) return a.to_number<double>() == b.to_number<double>();
  if (a.is_object() && b.is_object()) {
    const auto& left = a.as_object();
    const auto& right = b.as_object();
    // Keys are unique within an object, so equal sizes plus finding each left key on the right
    // means the key sets are identical. The order of the members plays no part.
    if (left.size() != right.size()) return false;
    for (const auto& member : left)
      if (!right.contains(member.key()) || !same_json(member.value(), right.at(member.key()))) return false;
    return true;
  }
  // Strings, booleans, nulls, arrays and pairs of different kinds end here, under the library's
  // own equality. Numbers inside an array do not get the by-value comparison above.
  return a == b;
}

TEST(SettingsDefaults, TheSharedFileIsTheRecordAsTheCoreWritesIt) {
  std::ifstream in(tolvek::test::source_dir() + "/src/store/settings/settings_defaults.json");
  // Stops before the parse, which would otherwise throw on empty text and hide the real cause.
  ASSERT_TRUE(in) << "settings_defaults.json not found";
  std::stringstream text;
  text << in.rdbuf();
  const boost::json::value shared = boost::json::parse(text.str());
  const boost::json::value written = records::settings_state_to_value(build_default_settings());
  EXPECT_TRUE(same_json(written, shared)) << "written: " << written << "\nfile: " << shared;
  EXPECT_TRUE(validate_settings_state(build_default_settings()));
  // A new record must pass through the repair untouched; otherwise the first load after writing
  // the defaults would already differ from what was written.
  EXPECT_TRUE(migrate_legacy_shortcuts(build_default_settings()) == build_default_settings())
      << "the repair changes a new record";
  const auto& shortcuts = shared.at("shortcuts").as_object();
  // Guards the indexing below: with equal sizes, i stays within default_shortcuts().
  ASSERT_EQ(default_shortcuts().size(), shortcuts.size());
  std::size_t i = 0;
  // Position matters here, unlike in same_json: the file's members must come in the same order as
  // the rows of default_shortcuts(). A Boost.JSON object is walked in insertion order, which is
  // the order of the text.
  for (const auto& member : shortcuts) {
    EXPECT_EQ(default_shortcuts()[i].first, std::string_view(member.key())) << "shortcut " << i;
    EXPECT_EQ(default_shortcuts()[i].second, std::string_view(member.value().as_string())) << "shortcut " << i;
    ++i;
  }
}

TEST(ShortcutAccelerator, Validation) {
  // The rows fit one rule: some part before the last plus must be a modifier, whatever its case
  // and surrounding blanks. So "Alt+" passes with nothing after the plus, "A+Alt" fails because
  // its modifier comes last, and "Hyper+Alt+K" passes on Alt despite the unknown part. Shift alone
  // does not count.
  const std::pair<const char*, bool> cases[] = {
      {"Alt+Super+O", true},        {"ctrl+K", true},          {" Control +x", true},
      {"CommandOrControl+Space", true}, {"CMDORCTRL+1", true},  {"Option+Z", true},
      {"Shift+A", false},           {"F5", false},             {"", false},
      {"+Alt", false},              {"Alt", false},            {"A+Alt", false},
      {"Alt+", true},               {"++K", false},            {"Hyper+Alt+K", true},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(validate_shortcut_accelerator(text), valid) << text;
}

// Equality is by meaning: order and case of the modifiers are ignored and Ctrl equals Control, but
// one modifier fewer makes a different shortcut.
TEST(ShortcutAccelerator, SameShortcut) {
  EXPECT_TRUE(same_shortcut("Alt+Super+O", "super+alt+o"));
  EXPECT_TRUE(same_shortcut("Ctrl+K", "Control+K"));
  EXPECT_FALSE(same_shortcut("Alt+Super+O", "Alt+Super+P"));
  EXPECT_FALSE(same_shortcut("Alt+Super+O", "Alt+O"));
  // Texts the parser rejects match only byte for byte.
  EXPECT_TRUE(same_shortcut("Alt+Nokey", "Alt+Nokey"));
  EXPECT_FALSE(same_shortcut("Alt+Nokey", "alt+nokey"));
}

// Both maps are complete: stored replaces the record's shortcuts outright, and repaired must match
// the result key for key.
struct RepairCase {
  const char* name;
  ShortcutMap stored;
  ShortcutMap repaired;
};

// The default shortcuts with the given entries laid over them. std::nullopt keeps the key with no
// accelerator, which is not the same as a missing key, and an unknown name such as oldAction is
// added.
ShortcutMap with(std::initializer_list<std::pair<const std::string, std::optional<std::string>>> changes) {
  ShortcutMap map = build_default_settings().shortcuts;
  for (const auto& [k, v] : changes) map[k] = v;
  return map;
}

TEST(SettingsRepair, ShortcutTable) {
  // A legacy value moves to its action's new default unless another action holds that; then it is
  // cleared. For example "super+alt+o" on toggleWindow equals Alt+Super+O, so toggleFocusMode ends
  // up unset. Actions missing from the stored map are treated alike, as the last row shows.
  // Alt+Super+W is legacy for toggleWindow only, so voiceAssistant keeps it.
  const RepairCase cases[] = {
      {"empty map gives the defaults", {}, with({})},
      {"legacy focus default moves on", with({{"toggleFocusMode", "Alt+CommandOrControl+F"}}), with({})},
      {"legacy default whose new default is taken (other case and order)",
       with({{"toggleFocusMode", "Alt+CommandOrControl+F"}, {"toggleWindow", "super+alt+o"}}),
       with({{"toggleFocusMode", std::nullopt}, {"toggleWindow", "super+alt+o"}})},
      {"older capture accelerator", with({{"autopilotCapture", "CommandOrControl+Shift+Space"}}), with({})},
      {"older capture accelerator whose default is taken",
       with({{"autopilotCapture", "Alt+CommandOrControl+I"}, {"voiceAssistant", "Alt+Super+S"}}),
       with({{"autopilotCapture", std::nullopt}, {"voiceAssistant", "Alt+Super+S"}})},
      {"legacy values are per action", with({{"toggleWindow", "Alt+Super+W"}, {"voiceAssistant", "Alt+Super+W"}}),
       with({{"toggleWindow", "Alt+Super+A"}, {"voiceAssistant", "Alt+Super+W"}})},
      {"key alone is cleared, not replaced", with({{"pinTolvek", "P"}}), with({{"pinTolvek", std::nullopt}})},
      {"user's own accelerator stays", with({{"pinTolvek", "Ctrl+Shift+9"}}), with({{"pinTolvek", "Ctrl+Shift+9"}})},
      {"unset stays unset", with({{"voiceAssistant", std::nullopt}}), with({{"voiceAssistant", std::nullopt}})},
      {"other actions are dropped", with({{"oldAction", "Ctrl+K"}}), with({})},
      {"earlier row finds its default taken",
       ShortcutMap{{"toggleWindow", "Alt+Super+O"}},
       with({{"toggleFocusMode", std::nullopt}, {"toggleWindow", "Alt+Super+O"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsState state = build_default_settings();
    state.shortcuts = c.stored;
    SettingsState once = migrate_legacy_shortcuts(state);
    EXPECT_EQ(once.shortcuts, c.repaired);
    EXPECT_EQ(migrate_legacy_shortcuts(once), once);  // a repaired record stays as it is
  }
}

TEST(SettingsRepair, StealthFromLegacyKeys) {
  struct Case {
    std::optional<bool> stealth, show_in_dock, hide_during_sharing;
    bool expected;
  };
  // A stealth value that is set wins over the older keys. Without one, the result is the opposite
  // of show_in_dock, and false when that is unset too. hide_during_sharing decides in none of the
  // rows, even where it is true.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, true}, {std::nullopt, true, std::nullopt, false},
      {std::nullopt, std::nullopt, std::nullopt, false}, {std::nullopt, std::nullopt, true, false},
      {true, true, false, true}, {false, false, true, false},
  };
  for (const auto& c : cases) {
    SettingsState state = build_default_settings();
    state.application.stealth_mode = c.stealth;
    state.application.show_in_dock = c.show_in_dock;
    state.application.hide_during_screen_sharing = c.hide_during_sharing;
    SettingsState repaired = migrate_legacy_shortcuts(state);
    EXPECT_EQ(repaired.application.stealth_mode, std::optional<bool>(c.expected));
    // Both older keys are cleared once used, so a later repair has only stealth_mode to go by.
    EXPECT_FALSE(repaired.application.show_in_dock.has_value());
    EXPECT_FALSE(repaired.application.hide_during_screen_sharing.has_value());
  }
}

}  // namespace
}  // namespace tolvek::store
