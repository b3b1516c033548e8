/*
 * Checks how the autopilot profile and the onboarding records are read from JSON and written back.
 * The parsers take an object or an array by position, and the failure tables look for part of the
 * message, so a position added to it does not matter. The profile tests follow a record from text
 * to struct to text, including fields that are read but not written. The onboarding tests cover
 * progress, the step argument of a command, and several small payloads compared as exact text.
 */
#include <string>

#include <boost/json/parse.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "records/autopilot_profile.hpp"
#include "records/onboarding.hpp"

namespace tolvek::records {
namespace {

using ::testing::HasSubstr;

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. If
// the name is refused, the test is marked failed but the material is still returned.
AutopilotMaterial document(std::string id, std::string local) {
  AutopilotMaterial m;
  m.id = std::move(id);
  m.file_name = "cv.txt";
  m.mime_type = "text/plain";
  EXPECT_TRUE(m.set_local_file_name(std::move(local)));
  return m;
}

TEST(AutopilotProfile, DefaultsAndLayout) {
  // No field of the profile is required, so an empty array works as well as an empty object;
  // whitespace around or inside it is ignored.
  for (std::string_view empty : {"{}", "[]", " [ ] \n"}) {
    auto profile = autopilot_profile_parse(empty);
    ASSERT_TRUE(profile.has_value()) << profile.error();
    EXPECT_TRUE(profile->materials.empty());
    EXPECT_EQ(profile->custom_instructions, "");
    EXPECT_EQ(profile->mode, "auto");
    EXPECT_EQ(profile->answer_style, "auto");
    EXPECT_EQ(profile->model, "qwen/qwen3.6-27b");
    EXPECT_EQ(profile->thinking_level, "minimal");
    // An absent CV text is kept apart from an empty one, unlike customInstructions, which defaults
    // to an empty string.
    EXPECT_EQ(profile->cv_text, std::nullopt);
  }
  // The two CV fields do not appear in the written form, not even as null.
  EXPECT_EQ(autopilot_profile_to_json_pretty(AutopilotProfile{}),
            "{\n  \"materials\": [],\n  \"customInstructions\": \"\",\n  \"mode\": \"auto\",\n"
            "  \"answerStyle\": \"auto\",\n  \"model\": \"qwen/qwen3.6-27b\",\n  \"thinkingLevel\": \"minimal\"\n}");
}

TEST(AutopilotProfile, RoundTripDropsLegacyCv) {
  // `job` and the material's `extra` are unknown and skipped, while the two CV keys are still read
  // into the struct.
  auto read = autopilot_profile_parse(
      R"({"cvFileName":"cv.pdf","cvText":"Jane","job":{},"mode":"code","materials":[{"id":"legacy-cv",)"
      R"("fileName":"cv.pdf","mimeType":"text/plain","localFileName":"legacy-cv.txt","extra":1}]})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->cv_file_name, "cv.pdf");
  EXPECT_EQ(read->cv_text, "Jane");
  EXPECT_EQ(read->mode, "code");
  ASSERT_EQ(read->materials.size(), 1u);
  EXPECT_EQ(read->materials[0].local_file_name(), "legacy-cv.txt");

  std::string text = autopilot_profile_to_json_pretty(*read);
  EXPECT_EQ(text.find("cvText"), std::string::npos);
  EXPECT_EQ(text.find("cvFileName"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("\"materials\": [\n    {\n      \"id\": \"legacy-cv\",\n"));
  auto again = autopilot_profile_parse(text).value();
  // Writing drops the CV fields, so the second read equals the first only after they are cleared
  // here. Everything else must survive.
  auto expected = *read;
  expected.cv_file_name.reset();
  expected.cv_text.reset();
  EXPECT_EQ(again, expected);

  // In array form the CV text is the eighth and last position, and the material inside is given by
  // position as well.
  auto array = autopilot_profile_parse(R"([[["a","b","c","d"]],"i","m","s","x","t","f","v"])").value();
  EXPECT_EQ(array.materials.at(0), ([] {
              AutopilotMaterial m;
              m.id = "a";
              m.file_name = "b";
              m.mime_type = "c";
              m.set_local_file_name("d");
              return m;
            })());
  EXPECT_EQ(array.cv_text, "v");
}

TEST(AutopilotProfile, Failures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // A null `cvText` still counts as seen, so the second one is a repeat. A material needs all four
  // of its fields in either form. The nine-element profile array is one too long; its nulls at
  // positions seven and eight are accepted, so the surplus 1 is what fails.
  const Case cases[] = {
      {R"({"mode":null})", "invalid type: null, expected a string"},
      {R"({"cvText":null,"cvText":"x"})", "duplicate field `cvText`"},
      {R"({"materials":[{"id":"a","fileName":"b","mimeType":"c"}]})", "missing field `localFileName`"},
      {R"({"materials":[["a","b","c"]]})", "invalid length 3, expected struct AutopilotMaterial with 4 elements"},
      {R"({"materials":[["a","b","c","d","e"]]})", "trailing characters"},
      {R"({"materials":[5]})", "expected struct AutopilotMaterial"},
      {R"([[],"","","","","",null,null,1])", "trailing characters"},
      {"null", "invalid type: null, expected struct AutopilotProfile"},
  };
  for (const auto& c : cases) EXPECT_THAT(autopilot_profile_parse(c.text).error(), HasSubstr(c.expected)) << c.text;
}

TEST(AutopilotProfile, DocumentNamesAreCheckedBeforeUseInAPath) {
  auto read = autopilot_profile_parse(
                  R"({"materials":[{"id":"a","fileName":"b","mimeType":"c","localFileName":"../../.ssh/id_rsa"}]})")
                  .value();
  // Parsing accepts the name with path parts, but the getter returns nothing for it, so code that
  // builds a path has to handle an absent name.
  EXPECT_EQ(read.materials[0].local_file_name(), std::nullopt);
  // The raw name is still written back, so reading and saving a profile does not alter it.
  EXPECT_THAT(autopilot_profile_to_json_pretty(read), HasSubstr("../../.ssh/id_rsa"));
  AutopilotMaterial m = document("a", "a.txt");
  EXPECT_FALSE(m.set_local_file_name("/tmp/x"));
  // A refused name leaves the earlier one in place.
  EXPECT_EQ(m.local_file_name(), "a.txt");
}

// ---- onboarding -------------------------------------------------------------------------------

TEST(Onboarding, ProgressReadsAndWrites) {
  // The keys may come in any order, an unknown nested value is skipped, and the absent
  // systemAudioRequested becomes false.
  auto read = onboarding_progress_parse(R"({"deferred":false,"step":0,"completed":false,"x":{"y":[]}})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->system_audio_requested);
  EXPECT_EQ(onboarding_progress_response(*read),
            R"({"step":0,"completed":false,"deferred":false,"systemAudioRequested":false})");
  // The fourth position may be cut off and defaults to false; with two elements the read fails,
  // since `deferred` has no default.
  EXPECT_EQ(onboarding_progress_parse("[2,true,false]").value(), (Progress{2, true, false, false}));
  // 255 is the largest step accepted; the failure table below shows 256 being refused.
  Progress full{255, true, true, true};
  // The writer appends, so text already in the string must remain in front of the JSON.
  std::string out = "prefix:";
  onboarding_progress_to_json(out, full);
  EXPECT_EQ(out, R"(prefix:{"step":255,"completed":true,"deferred":true,"systemAudioRequested":true})");
  EXPECT_EQ(onboarding_progress_parse(onboarding_progress_response(full)).value(), full);
}

TEST(Onboarding, ProgressFailures) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // The repeated `step` is reported although `completed` and `deferred` are missing too: a repeat
  // is found while reading the keys, a missing field only after the last one. A step of 1.0 is
  // refused because the number must be written as an integer.
  const Case cases[] = {
      {R"({"completed":false,"deferred":false})", "missing field `step`"},
      {R"({"step":0})", "missing field `completed`"},
      {R"({"step":0,"completed":true})", "missing field `deferred`"},
      {R"({"step":256,"completed":true,"deferred":true})", "invalid value: integer `256`"},
      {R"({"step":-1,"completed":true,"deferred":true})", "invalid value: integer `-1`"},
      {R"({"step":1.0,"completed":true,"deferred":true})", "invalid type: floating point"},
      {R"({"step":null,"completed":true,"deferred":true})", "invalid type: null"},
      {R"({"step":0,"step":0})", "duplicate field `step`"},
      {"[2,true]", "invalid length 2, expected struct Progress with 4 elements"},
      {"[2,true,false,false,1]", "trailing characters"},
      {R"("x")", "expected struct Progress"},
  };
  for (const auto& c : cases) EXPECT_THAT(onboarding_progress_parse(c.text).error(), HasSubstr(c.expected)) << c.text;
}

TEST(Onboarding, StepArgument) {
  EXPECT_EQ(onboarding_step_from_value(boost::json::parse("2")).value(), 2);
  EXPECT_THAT(onboarding_step_from_value(boost::json::parse("256")).error(), HasSubstr("invalid value"));
  EXPECT_THAT(onboarding_step_from_value(boost::json::parse("\"2\"")).error(), HasSubstr("invalid type"));
  // The step is 300, beyond the limit of 255, and the extra `deferred` does not get in the way of
  // that error.
  auto args = boost::json::parse(R"({"step":300,"deferred":true})");
  // The command path puts the argument and command names in front of the reader's own message, so
  // a caller can tell which argument was wrong.
  EXPECT_THAT(onboarding_command_arg("onboarding_navigate", json::CommandPayload::of(args)).error(),
              HasSubstr("invalid args `step` for command `onboarding_navigate`: invalid value: integer `300`"));
}

TEST(Onboarding, Payloads) {
  EXPECT_EQ(onboarding_permissions_to_json({PermissionState::granted, PermissionState::unknown}),
            R"({"screen":"granted","systemAudio":"unknown"})");
  // Unset preferences are written as null instead of being left out; a set `hour12` of false, in
  // the next check, must not turn into null.
  EXPECT_EQ(date_time_preferences_to_json({}), R"({"locale":null,"hour12":null})");
  EXPECT_EQ(date_time_preferences_to_json({"de_DE.UTF-8", false}), R"({"locale":"de_DE.UTF-8","hour12":false})");
  // The size is the largest unsigned 64-bit number and must come out with all its digits; the
  // quotes in the name must be escaped.
  EXPECT_EQ(picked_file_to_json({"f1", "a \"b\".pdf", 18446744073709551615ull}),
            R"({"id":"f1","name":"a \"b\".pdf","size":18446744073709551615})");
  // An unknown length keeps the `data` object with a null inside, whereas the finished event, last
  // in this test, has no `data` key at all.
  EXPECT_EQ(download_event_to_json(DownloadStarted{}), R"({"event":"Started","data":{"contentLength":null}})");
  EXPECT_EQ(download_event_to_json(DownloadStarted{1024}), R"({"event":"Started","data":{"contentLength":1024}})");
  EXPECT_EQ(download_event_to_json(DownloadProgress{512}), R"({"event":"Progress","data":{"chunkLength":512}})");
  EXPECT_EQ(download_event_to_json(DownloadFinished{}), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace tolvek::records
