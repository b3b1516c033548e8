/*
 * Checks the readers for two shapes of model list: one with its entries under data, the other
 * under models. Only the list itself and the id or name of an entry are required; other fields
 * have defaults and unknown keys are skipped. The tests compare whole records with expected ones,
 * then pin the exact error text and column, since both readers work directly on JSON text.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "records/model_lists.hpp"

namespace tolvek::records {
namespace {

TEST(ModelListRecords, Reads) {
  EXPECT_EQ(models_response_parse(R"({"object":"list","data":[],"has_more":false} )").value(), ModelsResponse{});
  // An architecture that is absent or null reads as nullopt, while {} gives an architecture with
  // two empty lists. Models a, b and d keep these cases apart. Model e comes from a one-element
  // array, where the fields after id take their defaults.
  const ModelsResponse expected{{
      {"a", std::nullopt, {}},
      {"b", ApiModelArchitecture{}, {"tools", "structured_outputs"}},
      {"c", ApiModelArchitecture{{"text", "image"}, {"text"}}, {}},
      {"d", std::nullopt, {}},
      {"e", std::nullopt, {}},
  }};
  auto read = models_response_parse(
      R"({"data":[{"id":"a","created":1},{"id":"b","architecture":{},"supported_parameters":["tools","structured_outputs"]},)"
      R"({"id":"c","architecture":{"input_modalities":["text","image"],"output_modalities":["text"],"tokenizer":"x"}},)"
      R"({"id":"d","architecture":null},["e"]]})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, expected);
  // The brackets are, from the outside in, the response, its data list and one model that has only
  // an id.
  EXPECT_EQ(models_response_parse(R"([[["x"]]])").value(), (ModelsResponse{{{"x", std::nullopt, {}}}}));

  // Names keep their "models/" prefix, and an entry without supportedGenerationMethods gets an
  // empty list.
  auto gemini = gemini_models_response_parse(
      R"({"models":[{"name":"models/gemini-x","supportedGenerationMethods":["generateContent"]},{"name":"models/e"}],)"
      R"("nextPageToken":"t"})");
  ASSERT_TRUE(gemini) << gemini.error();
  EXPECT_EQ(*gemini, (GeminiModelsResponse{{{"models/gemini-x", {"generateContent"}}, {"models/e", {}}}}));
}

TEST(ModelListRecords, Failures) {
  // Null is accepted for architecture but not for supported_parameters, which must be a list when
  // its key is given. An architecture has two lists, so in [[],[],[]] the third one, at column 42,
  // counts as trailing characters. An empty array is refused for the response and for a model
  // because the first element of each has no default. A bare string is not taken as short for a
  // model with that id.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"data":[{"id":"a","supported_parameters":null}]})", "invalid type: null, expected a sequence at line 1 column 46"},
      {R"({"data":[{"id":"a","supported_parameters":[1]}]})", "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"object":"list"})", "missing field `data` at line 1 column 16"},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {R"({"data":[]} {})", "trailing characters at line 1 column 13"},
      {R"({"data":[[]]})", "invalid length 0, expected struct ApiModel with 3 elements at line 1 column 10"},
      {R"([])", "invalid length 0, expected struct ModelsResponse with 1 element at line 1 column 1"},
      {R"({"data":[{"id":"a","architecture":[[],[],[]]}]})", "trailing characters at line 1 column 42"},
      {R"({"data":["a"]})", "invalid type: string \"a\", expected struct ApiModel at line 1 column 12"},
      {R"({"data":[{"id":"a","architecture":"x"}]})",
       "invalid type: string \"x\", expected struct ApiModelArchitecture at line 1 column 37"},
      {"<html>", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& [text, error] : cases) {
    auto read = models_response_parse(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
  EXPECT_EQ(gemini_models_response_parse(R"({"models":[{}]})").error(), "missing field `name` at line 1 column 12");
  EXPECT_EQ(gemini_models_response_parse(R"({"models":[[]]})").error(),
            "invalid length 0, expected struct GeminiApiModel with 2 elements at line 1 column 12");
  // The message names the Gemini record, so a failure shows which of the two readers refused the
  // text.
  EXPECT_EQ(gemini_models_response_parse(R"(5)").error(),
            "invalid type: integer `5`, expected struct GeminiModelsResponse at line 1 column 1");

  // A value under a skipped key obeys the nesting limit like a value that is read.
  std::string skipped = R"({"data":[],"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(models_response_parse(skipped));
  std::string too_deep = R"({"data":[],"x":)" + std::string(500, '[') + std::string(500, ']') + "}";
  // The prefix {"data":[],"x": is 15 columns long and the outer object already counts as one
  // level. The 127th bracket is therefore the 128th open container, at column 15 + 127 = 142.
  EXPECT_EQ(models_response_parse(too_deep).error(), "recursion limit exceeded at line 1 column 142");
}

}  // namespace
}  // namespace tolvek::records
