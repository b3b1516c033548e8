/*
 * Pins the JSON forms of the settings records: compact text, indented text and in-memory
 * Boost.JSON values, with the exact key order, defaults and error messages. Whole settings states
 * come first, then the application, prompter and focus mode sections on their own, then the window
 * geometry that a command takes as its argument. Most tests parse a short literal and compare
 * fields, or write a record and compare the text, so a renamed key, a moved field or a reworded
 * message fails here. Objects and positional arrays are both accepted as input, while writing
 * gives objects. The tests share no mutable state and can run in any order.
 */
#include <cmath>
#include <limits>
#include <string>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/settings.hpp"
#include "records/window_geometry.hpp"

namespace tolvek::records {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The smallest object that parses: focusMode may be left out and takes its defaults, while the
// other sections must be present even if empty.
constexpr std::string_view kMinimal = R"({"application":{},"prompter":{},"shortcuts":{}})";

// Parses text that must be refused and hands back the message for matching. If the text parses
// after all, the EXPECT records a failure but does not stop the test.
std::string error_of(std::string_view text) {
  auto state = settings_state_parse(text);
  EXPECT_FALSE(state.has_value()) << text;
  // Reading error() is valid only when there is no value, so an unexpected success yields an empty
  // string, which then also fails the caller's substring match.
  return state ? std::string() : state.error();
}

TEST(SettingsState, MinimalFileTakesDefaultsAndWritesAllKeysInOrder) {
  auto state = settings_state_parse(kMinimal);
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(state->focus_mode, FocusModeSettings{});
  EXPECT_EQ(state->application, ApplicationSettings{});
  EXPECT_EQ(state->prompter, PrompterSettings{});
  EXPECT_TRUE(state->shortcuts.empty());
  // An exact comparison, so it fixes more than the defaults: whole doubles keep their ".0", the
  // integer layout version has none, unset positions are written as null, and revision comes last.
  EXPECT_EQ(settings_state_to_json(settings_snapshot(*state, 0)),
            R"({"focusMode":{"transparency":30.0,"darkMode":true,"blur":false,"width":560.0,"height":440.0,)"
            R"("positionX":null,"positionY":null},)"
            R"("application":{"automaticallyDownloadUpdates":true,"language":"auto",)"
            R"("voiceCloudDisclosureAccepted":false,"stealthIntroductionSeen":true,"contextHintDismissed":false,)"
            R"("stealthMode":null,"theme":"system","nativeCrashUpload":true},)"
            R"("prompter":{"workspaceContextSidebarOpen":true,"workspaceContextWidth":304.0,)"
            R"("workspaceHeight":660.0,"workspaceLayoutVersion":1,"workspacePinned":false,)"
            R"("workspaceSidebarOpen":true,"workspaceSidebarWidth":256.0,"workspaceWidth":1280.0,)"
            R"("workspacePositionX":null,"workspacePositionY":null,"workspaceMaximized":false},)"
            R"("shortcuts":{},"revision":0})");
}

TEST(SettingsState, IndentedFileLayout) {
  SettingsState state;
  // A shortcut with no binding stays in the map as nullopt and has to be written as null, not
  // dropped.
  state.shortcuts["toggleWindow"] = std::nullopt;
  state.shortcuts["voiceAssistant"] = "Alt+Super+S";
  std::string text = settings_sections_to_json(state);
  EXPECT_THAT(text, StartsWith("{\n  \"focusMode\": {\n    \"transparency\": 30.0,\n"));
  EXPECT_THAT(text, HasSubstr("\n    \"positionY\": null\n  },\n  \"application\": {\n"));
  // Matching through the final braces also proves that no comma follows the last shortcut or the
  // last section.
  EXPECT_THAT(text, HasSubstr("\n  \"shortcuts\": {\n    \"toggleWindow\": null,\n"
                              "    \"voiceAssistant\": \"Alt+Super+S\"\n  }\n}"));
  // The indented text ends at its closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  // The revision is supplied when a snapshot is made and is not part of the state, so the
  // sections-only text must not hold it.
  EXPECT_EQ(text.find("revision"), std::string::npos);
  // An empty map collapses to {} instead of opening an indented block.
  EXPECT_THAT(settings_sections_to_json(SettingsState{}), testing::EndsWith("\n  \"shortcuts\": {}\n}"));
}

TEST(SettingsState, RoundTripThroughEveryForm) {
  SettingsState state;
  // Each value differs from its default, so a field lost on the way would come back as the default
  // and fail the comparison. The 0.0 matters too: a position of zero is set, and must not turn
  // into null.
  state.focus_mode = {12.5, false, true, 800.0, 600.0, -1920.0, 0.0};
  state.application.language = "de";
  // Set to false is a different state from unset, so the round trip must not merge the two.
  state.application.stealth_mode = false;
  state.prompter.workspace_layout_version = 3;
  state.prompter.workspace_position_x = 10.25;
  state.prompter.workspace_position_y = -5.0;
  state.shortcuts = {{"toggleFocusMode", "Alt+Super+F"}, {"pinTolvek", std::nullopt}};

  auto from_pretty = settings_state_parse(settings_sections_to_json(state));
  ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error();
  EXPECT_EQ(*from_pretty, state);
  // Goes through the in-memory value with no text in between, so this path is checked apart from
  // the text parser.
  auto from_value = settings_state_from_value(settings_state_to_value(state));
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  EXPECT_EQ(*from_value, state);
  // A snapshot is a superset: its extra "revision" key is skipped.
  auto from_snapshot = settings_state_parse(settings_state_to_json(settings_snapshot(state, 7)));
  ASSERT_TRUE(from_snapshot.has_value()) << from_snapshot.error();
  EXPECT_EQ(*from_snapshot, state);
}

TEST(SettingsState, ValueFormHoldsEveryWrittenKey) {
  auto value = settings_state_to_value(SettingsState{});
  const auto& object = value.as_object();
  // Four sections and no revision, which belongs to the snapshot.
  ASSERT_EQ(object.size(), 4u);
  EXPECT_EQ(object.begin()->key(), "focusMode");
  EXPECT_EQ(object.at("focusMode").as_object().size(), 7u);
  EXPECT_EQ(object.at("application").as_object().size(), 8u);
  // An unset stealthMode still gets a key, holding null, whereas the legacy showInDock gets none.
  EXPECT_TRUE(object.at("application").as_object().contains("stealthMode"));
  EXPECT_FALSE(object.at("application").as_object().contains("showInDock"));
  EXPECT_EQ(object.at("prompter").as_object().size(), 11u);
}

TEST(SettingsState, RevisionIsWrittenInFull) {
  // The largest 64-bit value does not fit a signed 64-bit integer, and a double would round it, so
  // all twenty digits survive only if it is written as unsigned.
  EXPECT_THAT(settings_state_to_json(settings_snapshot({}, std::numeric_limits<std::uint64_t>::max())),
              testing::EndsWith(R"("revision":18446744073709551615})"));
}

TEST(SettingsState, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // For short arrays the reported length is the position, counted from 0, of the first required
  // element that is absent. "[]" therefore says 1, not 0: element 0 is focusMode, which can
  // default, and element 1 is application, which cannot. A missing focusMode is fine but a null
  // one is an error.
  const Case cases[] = {
      {R"({"application":{},"prompter":{}})", "missing field `shortcuts`"},
      {R"({"shortcuts":{}})", "missing field `application`"},
      {R"({"focusMode":null,"application":{},"prompter":{},"shortcuts":{}})",
       "invalid type: null, expected struct FocusModeSettings"},
      {R"({"application":{},"prompter":{},"prompter":{},"shortcuts":{}})", "duplicate field `prompter`"},
      {R"({"application":{},"prompter":{},"shortcuts":[]})", "invalid type"},
      {R"({"application":{},"prompter":{},"shortcuts":{"a":5}})", "invalid type: integer `5`"},
      {"[]", "invalid length 1, expected struct SettingsState with 4 elements"},
      {"[{}]", "invalid length 1, expected struct SettingsState with 4 elements"},
      {"[{},{}]", "invalid length 2, expected struct SettingsState with 4 elements"},
      {"[{},{},{}]", "invalid length 3, expected struct SettingsState with 4 elements"},
      {"[{},{},{},{},{}]", "trailing characters"},
      {"null", "invalid type: null, expected struct SettingsState"},
      {"5", "expected struct SettingsState"},
      {R"("x")", "expected struct SettingsState"},
      {"", "EOF while parsing a value"},
      {"  \n", "EOF while parsing a value"},
      {R"({"application":{},"prompter":{},"shortcuts":{}} x)", "trailing characters"},
      {R"({"application":"x","prompter":{},"shortcuts":{}})", "expected struct ApplicationSettings"},
  };
  for (const auto& c : cases) EXPECT_THAT(error_of(c.text), HasSubstr(c.expected)) << c.text;

  // The same five elements that give "trailing characters" as text give a length error here,
  // because a parsed array already knows its full size.
  auto long_array = settings_state_from_value(boost::json::parse("[{},{},{},{},{}]"));
  ASSERT_FALSE(long_array.has_value());
  EXPECT_EQ(long_array.error(), "invalid length 5, expected fewer elements in array");
}

TEST(SettingsState, ArrayFormAndExtraKeys) {
  // Elements follow the section order, and sections can be arrays themselves: [false] sets just
  // the first prompter field. The integer 40 is accepted for a double.
  auto array = settings_state_parse(R"([{"transparency":40},{"language":"fr"},[false],{"k":"A+B"}])");
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->focus_mode.transparency, 40.0);
  EXPECT_EQ(array->application.language, "fr");
  EXPECT_FALSE(array->prompter.workspace_context_sidebar_open);
  EXPECT_EQ(array->shortcuts.at("k"), "A+B");

  // Unknown keys are skipped with whatever they nest. A repeated shortcut is not an error, unlike
  // a repeated section: the later entry wins, so "A" gives way to null.
  auto extra = settings_state_parse(
      R"({"revision":9,"other":{"deep":[1,2]},"application":{},"prompter":{},)"
      R"("shortcuts":{"toggleWindow":"A","toggleWindow":null}})");
  ASSERT_TRUE(extra.has_value()) << extra.error();
  // at() throws for an absent key, so this tells a shortcut stored without a binding from one that
  // was not stored.
  EXPECT_EQ(extra->shortcuts.at("toggleWindow"), std::nullopt);
  EXPECT_THAT(settings_state_to_json(settings_snapshot(*extra, 1)), HasSubstr(R"("shortcuts":{"toggleWindow":null})"));
}

// ---- sections ---------------------------------------------------------------------------------

Result<ApplicationSettings> application(std::string_view text) {
  return json::from_text<ApplicationSettings>(text);
}

TEST(ApplicationSettings, DefaultsLegacyKeysAndArrayForm) {
  EXPECT_EQ(json::to_text(application("{}").value()),
            R"({"automaticallyDownloadUpdates":true,"language":"auto","voiceCloudDisclosureAccepted":false,)"
            R"("stealthIntroductionSeen":true,"contextHintDismissed":false,"stealthMode":null,"theme":"system",)"
            R"("nativeCrashUpload":true})");
  // In array form every field of this section can be absent, so an empty array equals an empty
  // object.
  EXPECT_EQ(application("[]").value(), application("{}").value());

  // The two legacy keys are still read. Key matching is case-sensitive, so "Theme" is an unknown
  // key and theme keeps its default.
  auto legacy = application(R"({"hideDuringScreenSharing":true,"showInDock":false,"Theme":"dark"})").value();
  EXPECT_EQ(legacy.hide_during_screen_sharing, true);
  EXPECT_EQ(legacy.show_in_dock, false);
  EXPECT_EQ(legacy.theme, "system");
  // Legacy values are dropped on writing even when set, so saving a record that was read from an
  // old file removes them.
  std::string written = json::to_text(legacy);
  EXPECT_EQ(written.find("hideDuringScreenSharing"), std::string::npos);
  EXPECT_EQ(written.find("showInDock"), std::string::npos);

  // Language and theme are taken as plain strings: values outside any known list are kept, not
  // rejected or replaced.
  auto stealth = application(R"({"stealthMode":false,"language":"xx","theme":"blue"})").value();
  EXPECT_EQ(stealth.stealth_mode, false);
  EXPECT_EQ(stealth.language, "xx");
  EXPECT_THAT(json::to_text(stealth), HasSubstr(R"("stealthMode":false)"));
  EXPECT_EQ(application(R"({"stealthMode":null})").value().stealth_mode, std::nullopt);

  auto array = application(R"([false,"de"])").value();
  EXPECT_FALSE(array.automatically_download_updates);
  EXPECT_EQ(array.language, "de");
  EXPECT_TRUE(array.stealth_introduction_seen);
  // The legacy fields keep their places in the array form although they are not written: the ninth
  // element is show_in_dock and native_crash_upload is the tenth. With nine elements the last
  // field stays at its default of true; the next check adds a tenth to turn it off.
  auto nine = application("[true,\"a\",false,true,false,null,\"b\",null,true]").value();
  EXPECT_EQ(nine.show_in_dock, true);
  EXPECT_TRUE(nine.native_crash_upload);
  EXPECT_FALSE(application("[true,\"a\",false,true,false,null,\"b\",null,true,false]").value().native_crash_upload);
}

TEST(ApplicationSettings, Failures) {
  // Null is accepted only where a field is optional, so the boolean and the language refuse it.
  for (std::string_view text : {R"({"automaticallyDownloadUpdates":null})", R"({"language":null})",
                                R"({"theme":5})", R"("x")"}) {
    EXPECT_THAT(application(text).error(), HasSubstr("invalid type")) << text;
  }
  EXPECT_THAT(application(R"("x")").error(), HasSubstr("expected struct ApplicationSettings"));
  EXPECT_THAT(application(R"({"theme":"a","theme":"b"})").error(), HasSubstr("duplicate field `theme`"));
  // A null counts as the key having been seen, so duplicates cannot be detected by checking
  // whether the optional already holds a value.
  EXPECT_THAT(application(R"({"showInDock":null,"showInDock":true})").error(),
              HasSubstr("duplicate field `showInDock`"));
  // Ten elements is the right length, so what fails is the type: the first element must be a
  // boolean.
  EXPECT_THAT(application("[1,2,3,4,5,6,7,8,9,10]").error(), HasSubstr("invalid type"));
  EXPECT_THAT(application("[true,\"a\",false,true,false,null,\"b\",null,true,true,null]").error(),
              HasSubstr("trailing characters"));
  // Eleven elements against ten fields: the value reader reports the total length, where the text
  // reader above stops at the surplus.
  EXPECT_EQ(application_settings_from_value(
                boost::json::parse("[true,\"a\",false,true,false,null,\"b\",null,true,true,null]"))
                .error(),
            "invalid length 11, expected fewer elements in array");
}

TEST(PrompterSettings, ValuesAndFailures) {
  auto empty = json::from_text<PrompterSettings>("{}").value();
  EXPECT_EQ(json::to_text(empty),
            R"({"workspaceContextSidebarOpen":true,"workspaceContextWidth":304.0,"workspaceHeight":660.0,)"
            R"("workspaceLayoutVersion":1,"workspacePinned":false,"workspaceSidebarOpen":true,)"
            R"("workspaceSidebarWidth":256.0,"workspaceWidth":1280.0,"workspacePositionX":null,)"
            R"("workspacePositionY":null,"workspaceMaximized":false})");
  // Whole numbers are accepted for doubles, the miscased "WorkspaceHeight" is ignored so the
  // height stays 660, and 255 is the largest layout version that fits.
  auto read = json::from_text<PrompterSettings>(
                  R"({"workspaceWidth":1280,"workspacePositionX":-1920,"WorkspaceHeight":1,"workspaceLayoutVersion":255})")
                  .value();
  EXPECT_EQ(read.workspace_width, 1280.0);
  EXPECT_EQ(read.workspace_position_x, -1920.0);
  EXPECT_EQ(read.workspace_height, 660.0);
  EXPECT_EQ(read.workspace_layout_version, 255);
  EXPECT_EQ(json::from_text<PrompterSettings>(R"({"workspaceLayoutVersion":0})").value().workspace_layout_version, 0);

  auto array = json::from_text<PrompterSettings>("[false,400]").value();
  EXPECT_FALSE(array.workspace_context_sidebar_open);
  EXPECT_EQ(array.workspace_context_width, 400.0);
  EXPECT_EQ(array.workspace_width, 1280.0);

  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The layout version must be an integer from 0 to 255: 3.0 fails by type even though it is
  // whole, while 256 and -1 have the right type and fail by range. The long array holds twelve
  // elements for eleven fields.
  const Case cases[] = {
      {R"({"workspaceLayoutVersion":3.0})", "invalid type"},
      {R"({"workspaceLayoutVersion":256})", "invalid value: integer `256`"},
      {R"({"workspaceLayoutVersion":-1})", "invalid value: integer `-1`"},
      {R"({"workspacePinned":null})", "invalid type: null, expected a boolean"},
      {R"({"workspaceWidth":"1280"})", "invalid type: string \"1280\""},
      {R"({"workspaceWidth":1,"workspaceWidth":2})", "duplicate field `workspaceWidth`"},
      {"[true,1,1,1,true,true,1,1,null,null,true,true]", "trailing characters"},
      {"true", "expected struct PrompterSettings"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(json::from_text<PrompterSettings>(c.text).error(), HasSubstr(c.expected)) << c.text;
  }
}

TEST(PrompterSettings, NonFiniteFloatIsWrittenAsNullAndDoesNotReadBack) {
  PrompterSettings section;
  // JSON has no infinity, so the writer puts null. The width is not optional and refuses null, so
  // the whole section then fails to read: widths must be finite to survive a save.
  section.workspace_width = std::numeric_limits<double>::infinity();
  std::string text = json::to_text(section);
  EXPECT_THAT(text, HasSubstr(R"("workspaceWidth":null)"));
  EXPECT_THAT(json::from_text<PrompterSettings>(text).error(), HasSubstr("invalid type: null"));
}

TEST(FocusModeSettings, DefaultsAndArrayForm) {
  EXPECT_EQ(json::to_text(json::from_text<FocusModeSettings>("{}").value()),
            R"({"transparency":30.0,"darkMode":true,"blur":false,"width":560.0,"height":440.0,)"
            R"("positionX":null,"positionY":null})");
  auto read = json::from_text<FocusModeSettings>(R"({"transparency":40,"positionX":null})").value();
  EXPECT_EQ(read.transparency, 40.0);
  EXPECT_EQ(read.position_x, std::nullopt);
  // Read from the integer 40, the value is stored as a double and written back as 40.0, so a
  // rewritten file may differ in text from its source while meaning the same.
  EXPECT_THAT(json::to_text(read), HasSubstr(R"("transparency":40.0)"));
  EXPECT_EQ(json::from_text<FocusModeSettings>("[50]").value().transparency, 50.0);
  // Eight elements for seven fields, first as text and then as a value, with the two different
  // messages.
  EXPECT_THAT(json::from_text<FocusModeSettings>("[1,true,true,1,1,1,1,1]").error(),
              HasSubstr("trailing characters"));
  EXPECT_EQ(focus_mode_settings_from_value(boost::json::parse("[1,true,true,1,1,1,1,1]")).error(),
            "invalid length 8, expected fewer elements in array");
  // The five numbers are all different, so two swapped fields would show up as a mismatch.
  EXPECT_EQ(focus_mode_settings_from_value(focus_mode_settings_to_value({1, false, true, 2, 3, 4, 5})).value(),
            (FocusModeSettings{1, false, true, 2, 3, 4, 5}));
}

// ---- window geometry --------------------------------------------------------------------------

Result<WindowGeometry> geometry(std::string_view text) { return window_geometry_from_value(boost::json::parse(text)); }

TEST(WindowGeometry, Reads) {
  // The position keys are positionX and positionY. Plain x and y are skipped as unknown, leaving
  // the position unset rather than 10, 20.
  EXPECT_EQ(geometry(R"({"x":10,"y":20,"width":800,"height":600})").value(),
            (WindowGeometry{800.0, 600.0, std::nullopt, std::nullopt}));
  EXPECT_EQ(geometry("[800,600,null,null]").value(), (WindowGeometry{800.0, 600.0, std::nullopt, std::nullopt}));
  // A whole Focus Mode section passed as the geometry.
  auto section = focus_mode_settings_to_value({30, true, false, 640, 480, 12, -3});
  // Works because the section uses the same four key names for size and position; its other keys
  // are skipped.
  EXPECT_EQ(window_geometry_from_value(section).value(), (WindowGeometry{640, 480, 12, -3}));
}

TEST(WindowGeometry, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // An object needs only width and height, and width is reported first when both are absent. An
  // array needs all four elements, with null for an unset position, so "[800,600]" fails at
  // position 2. In ["a"] the wrong type is reported before the short length.
  const Case cases[] = {
      {"{}", "missing field `width`"},
      {R"({"height":1})", "missing field `width`"},
      {R"({"width":1})", "missing field `height`"},
      {"[800,600]", "invalid length 2, expected struct WindowGeometry with 4 elements"},
      {"[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct WindowGeometry"},
      {R"("x")", "invalid type: string \"x\", expected struct WindowGeometry"},
      {R"({"width":"800","height":1})", "invalid type: string \"800\", expected f64"},
      {R"(["a"])", "invalid type: string \"a\", expected f64"},
  };
  // Compares whole messages, not substrings, so any change of wording fails here.
  for (const auto& c : cases) EXPECT_EQ(geometry(c.text).error(), c.expected) << c.text;
}

TEST(WindowGeometry, CommandArgumentAndResult) {
  // The geometry is looked up by name inside the command's arguments, and the neighbouring
  // "active" is ignored.
  auto args = boost::json::parse(R"({"active":true,"geometry":{"width":1280,"height":660}})");
  EXPECT_EQ(window_geometry_command_arg(json::CommandPayload::of(args)).value(), (WindowGeometry{1280, 660, {}, {}}));
  auto missing = boost::json::parse(R"({"active":true})");
  // Errors name the argument and the command in front of the cause, so a caller can tell which
  // input was refused.
  EXPECT_THAT(window_geometry_command_arg(json::CommandPayload::of(missing)).error(),
              HasSubstr("invalid args `geometry` for command `set_workspace_focus_mode`"));
  // A null geometry is not treated as an absent one: it reaches the record's reader and fails
  // there with a type error.
  auto bad = boost::json::parse(R"({"geometry":null})");
  EXPECT_EQ(window_geometry_command_arg(json::CommandPayload::of(bad)).error(),
            "invalid args `geometry` for command `set_workspace_focus_mode`: invalid type: null, expected struct "
            "WindowGeometry");

  EXPECT_EQ(window_geometry_to_json({1280, 660, -1920, 0}),
            R"({"width":1280.0,"height":660.0,"positionX":-1920.0,"positionY":0.0})");
  // One geometry has a fraction, a negative and a zero position, the other has no position, so
  // both states of the optional fields make the trip through text.
  for (const WindowGeometry& g : {WindowGeometry{1280.5, 660, -1920, 0}, WindowGeometry{1, 2, {}, {}}}) {
    EXPECT_EQ(geometry(window_geometry_to_json(g)).value(), g);
  }
  EXPECT_EQ(window_geometry_to_json({1280, 660, {}, {}}),
            R"({"width":1280.0,"height":660.0,"positionX":null,"positionY":null})");
}

}  // namespace
}  // namespace tolvek::records
