/*
 * Checks small text and model rules on which a capture request depends: shortening text,
 * recognising code fences, fingerprinting the workspace, and choosing a model's label, screenshot
 * use and output language. They are plain calls that share no state, so most tests are tables of
 * input and expected value. The language rules work as a pair: one picks the language and the
 * other reports a choice the model can't serve.
 */
#include <gtest/gtest.h>

#include <string>

#include "autopilot/capture_text.hpp"
#include "autopilot/model_rules.hpp"

namespace tolvek::autopilot {
namespace {

TEST(TruncateAtCharBoundary, CountsCharactersAndTrims) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* expected;
  } cases[] = {
      {"  hello  ", 5, "hello"}, {"ab   cd", 5, "ab…"}, {"hello world", 0, ""}, {"hello world", 1, "h"},
      {"hello world", 2, "h…"},  {"abcd", 3, "ab…"},   {"héllo wörld", 6, "héllo…"}, {"\u3000x\u00a0", 1, "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_at_char_boundary(c.text, c.max), c.expected) << c.text << c.max;
}

TEST(CodeFenceOpening, RecognisesFencesOnly) {
  using F = std::optional<CodeFence>;
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(code_fence_opening("```"), (F{{3, '`', ""}}));
  EXPECT_EQ(code_fence_opening("   ```js x"), (F{{3, '`', "js x"}}));
  EXPECT_EQ(code_fence_opening("~~~~ info"), (F{{4, '~', " info"}}));
  // A backtick may follow a tilde fence, but the same thing after a backtick fence makes it
  // ordinary text, as "``x```" and the short runs below are no fences either.
  EXPECT_EQ(code_fence_opening(" ~~~`x"), (F{{3, '~', "`x"}}));
  // Up to three spaces of indent are accepted; four spaces or a tab are not.
  for (const char* no : {"    ```", "\t```", "``", "``x```", "", "   ", "~~"}) EXPECT_EQ(code_fence_opening(no), F{}) << no;
}

TEST(AiWorkspaceFingerprint, EveryInputCounts) {
  records::AutopilotProfile base;
  records::AutopilotMaterial a, b;
  a.id = "a";
  a.file_name = "cv.pdf";
  ASSERT_TRUE(a.set_local_file_name("a.txt"));
  b.id = "b";
  b.file_name = "job.txt";
  ASSERT_TRUE(b.set_local_file_name("b.txt"));
  base.materials = {a, b};
  const auto fp = ai_workspace_fingerprint(base, "p1", 7);
  EXPECT_EQ(fp, ai_workspace_fingerprint(base, "p1", 7));
  auto swapped = base;
  swapped.materials = {b, a};
  // A CV text that is set but empty must differ from one left at its default.
  auto empty_cv = base;
  empty_cv.cv_text = "";
  auto model = base;
  model.model = "Groq:other";
  EXPECT_NE(ai_workspace_fingerprint(swapped, "p1", 7), fp);
  EXPECT_NE(ai_workspace_fingerprint(empty_cv, "p1", 7), fp);
  EXPECT_NE(ai_workspace_fingerprint(model, "p1", 7), fp);
  EXPECT_NE(ai_workspace_fingerprint(base, "p2", 7), fp);
  EXPECT_NE(ai_workspace_fingerprint(base, "p1", 8), fp);
  // the end byte keeps neighbouring texts apart
  auto left = base, right = base;
  // Joined without a separator, "ab" + "c" and "a" + "bc" would both give "abc" and the same
  // fingerprint.
  left.mode = "ab";
  left.answer_style = "c";
  right.mode = "a";
  right.answer_style = "bc";
  EXPECT_NE(ai_workspace_fingerprint(left, "p", 0), ai_workspace_fingerprint(right, "p", 0));
}

TEST(ModelRules, ScreenshotLabelsAndOutputLanguage) {
  const ProviderRequestTarget qwen{.provider = AiProvider::alibaba, .model = "qwen3-max"};
  const ProviderRequestTarget oss{.provider = AiProvider::groq, .model = "openai/gpt-oss-20b"};
  EXPECT_TRUE(screenshot_on_first_attempt(qwen, false));
  EXPECT_FALSE(screenshot_on_first_attempt(qwen, true));
  EXPECT_FALSE(screenshot_on_first_attempt(oss, false));
  EXPECT_EQ(provider_model_label({.provider = AiProvider::gemini, .model = "gemini-2.5-flash"}),
            "Google AI:gemini-2.5-flash");
  EXPECT_EQ(cloud_provider_label(), "cloud");

  // Replaces the support lookup with one that rejects just "uk", so the results don't depend on
  // real model data.
  LanguageSupport no_uk = [](const ProviderRequestTarget&, std::string_view tag) { return tag != "uk"; };
  EXPECT_EQ(output_language_supported("auto", "uk", qwen, no_uk), "en");
  EXPECT_EQ(output_language_supported("auto", "de", qwen, no_uk), "de");
  // An explicit choice is kept even when unsupported; the fallback to English applies to "auto".
  // The check below then turns that choice into an error message.
  EXPECT_EQ(output_language_supported("uk", "uk", qwen, no_uk), "uk");
  EXPECT_TRUE(check_provider_output_language(qwen, "de", no_uk));
  EXPECT_EQ(check_provider_output_language(qwen, "uk", no_uk).error(),
            "Alibaba Cloud qwen3-max does not support the selected output language (uk). Choose a supported "
            "Language in Context.");
}

}  // namespace
}  // namespace tolvek::autopilot
