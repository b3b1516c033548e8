/*
 * Fixes the exact text of the capture response schema and of the response format that wraps it in
 * a chat request. The schema is compared in compact form, so member order and descriptions count
 * as much as structure. The wrapper is checked against a newly built schema, which keeps the two
 * in step without repeating the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "autopilot/capture_schema.hpp"
#include "base/sha256.hpp"
#include "json/writer.hpp"
#include "json_text.hpp"

namespace tolvek::autopilot {
namespace {

using tolvek::test::compact;

TEST(CaptureResponseSchema, CompactFormIsFixedToTheByte) {
  const std::string text = compact(build_capture_response_schema());
  // Any edit to the schema, even one word of a description, changes the hash and usually the size.
  // Both values have to be renewed together; the searches below then show whether the structure
  // still holds.
  EXPECT_EQ(text.size(), 1605u);
  EXPECT_EQ(base::sha256_hex(text), "faa6a2a08984cd1f1c197742b967b876b7f14ec015b993d89cbe754af6f0afb6");
  EXPECT_EQ(compact(build_capture_response_schema()), text);  // a fresh, equal value every time
  EXPECT_TRUE(text.starts_with(
      R"({"type":"object","additionalProperties":false,"required":["status","tasks","noteTitle","summary","ignoredRegions"],"properties":{"status":{"type":"string","description":"Use ok when)"));
  // quiz is the first property of a task and the last of its required list
  EXPECT_NE(text.find(R"("required":["question","answer","id","title","kind","quiz"],"properties":{"quiz":{"anyOf":[{"type":"null"},{"type":"object","additionalProperties":false,"required":["options","selectedOptionIds"])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("kind":{"type":"string","enum":["spoken","quiz","code","math","writing","analysis","general"]})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("enum":["ok","needs_recapture","text_only"])"), std::string::npos);
  // The keyword is searched with its quotes and colon, so it is found as a member name and not as
  // a word inside a description.
  for (const char* absent : {"minItems", "maxLength", "pattern", "default", "$ref", "$id", "format", "$defs"})
    EXPECT_EQ(text.find("\"" + std::string(absent) + "\":"), std::string::npos) << absent;
}

TEST(CaptureResponseSchema, ChatResponseFormatFollowsOnlyTheStructuredOutputFlag) {
  for (auto provider : {AiProvider::groq, AiProvider::openrouter, AiProvider::alibaba}) {
    // structured_output is left at its default, which gives the plain JSON object format. Setting
    // the flag on the same target then switches to the strict schema, with the same result for the
    // three providers.
    ProviderRequestTarget target{.provider = provider, .model = "m"};
    EXPECT_EQ(compact(build_chat_response_format(target)), R"({"type":"json_object"})");
    target.structured_output = true;
    EXPECT_EQ(compact(build_chat_response_format(target)),
              R"({"type":"json_schema","json_schema":{"name":"tolvek_capture","strict":true,"schema":)" +
                  compact(build_capture_response_schema()) + "}}");
  }
}

}  // namespace
}  // namespace tolvek::autopilot
