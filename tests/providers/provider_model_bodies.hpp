/*
 * Returns fixed JSON texts, each mixing models that the catalogue keeps with entries it has to
 * drop for one particular reason. The tests serve them from the fake server and compare the
 * command's answer with an exact list. A change to an entry here therefore needs the matching
 * change in the lists that model_list_test.cpp and keyring_test.cpp expect.
 */
#pragma once
// Model-list answers shaped as the providers send them, for the fake model-list server.

#include <string>

namespace tolvek::providers::test {

// Groq and OpenAI: {"object":"list","data":[...]}, with entries the catalogue must drop.
inline std::string groq_models_body() {
  // Of six entries two remain. The repeated qwen id appears once in the result, and it stands
  // first here but last in the sorted list.
  return R"({"object":"list","data":[
    {"id":"qwen/qwen3.6-27b","object":"model","owned_by":"Alibaba Cloud","active":true,"context_window":131072},
    {"id":"openai/gpt-oss-20b","object":"model","owned_by":"OpenAI"},
    {"id":"openai/gpt-oss-120b","object":"model","owned_by":"OpenAI"},
    {"id":"llama-3.3-70b-versatile","object":"model","owned_by":"Meta"},
    {"id":"qwen/qwen3.6-27b","object":"model","owned_by":"Alibaba Cloud"},
    {"id":"whisper-large-v3","object":"model","owned_by":"OpenAI"}]})";
}

// Three chat models remain: chatgpt-4o-latest, gpt-5.6 and o3-mini. The realtime, embedding and
// image models are dropped by their ids, since the other fields are the same in every entry.
inline std::string openai_models_body() {
  return R"({"object":"list","data":[
    {"id":"gpt-5.6","object":"model","created":1,"owned_by":"system"},
    {"id":"o3-mini","object":"model","created":1,"owned_by":"system"},
    {"id":"gpt-4o-realtime-preview","object":"model","created":1,"owned_by":"system"},
    {"id":"text-embedding-3-large","object":"model","created":1,"owned_by":"system"},
    {"id":"chatgpt-4o-latest","object":"model","created":1,"owned_by":"system"},
    {"id":"dall-e-3","object":"model","created":1,"owned_by":"system"}]})";
}

// OpenRouter: architecture and supported_parameters decide.
inline std::string openrouter_models_body() {
  // A model is kept if it takes text and image input and supports structured_outputs. Each dropped
  // entry misses one thing: image input, structured_outputs or the architecture. The last entry
  // shows that the order of the inputs and an additional one do not matter.
  return R"({"data":[
    {"id":"qwen/qwen3.6-vl","name":"Qwen VL","architecture":{"modality":"text+image->text",
      "input_modalities":["text","image"],"output_modalities":["text"],"tokenizer":"Qwen"},
      "supported_parameters":["tools","structured_outputs","reasoning"],"pricing":{"prompt":"0.1"}},
    {"id":"meta/text-only","architecture":{"input_modalities":["text"],"output_modalities":["text"]},
      "supported_parameters":["structured_outputs"]},
    {"id":"vendor/no-schema","architecture":{"input_modalities":["text","image"],"output_modalities":["text"]},
      "supported_parameters":["tools"]},
    {"id":"vendor/no-architecture","supported_parameters":["structured_outputs"]},
    {"id":"anthropic/vision","architecture":{"input_modalities":["image","text","file"],"output_modalities":["text"]},
      "supported_parameters":["structured_outputs"]}]})";
}

// Google AI: {"models":[{"name":"models/...","supportedGenerationMethods":[...]}]}.
inline std::string gemini_models_body() {
  // The "models/" prefix is cut off, so models/gemini-x becomes gemini-x. Dropped are entries
  // without generateContent, with it in the wrong case, under tunedModels/, with an empty name
  // after the prefix, and the embedding model even though it lists generateContent.
  return R"({"models":[
    {"name":"models/gemini-x","version":"001","displayName":"Gemini X",
      "supportedGenerationMethods":["generateContent","countTokens"]},
    {"name":"models/gemini-no-generate","supportedGenerationMethods":["countTokens"]},
    {"name":"models/gemini-lower","supportedGenerationMethods":["generatecontent"]},
    {"name":"tunedModels/gemini-y","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-embedding-001","supportedGenerationMethods":["embedContent","generateContent"]},
    {"name":"models/","supportedGenerationMethods":["generateContent"]},
    {"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]}],
    "nextPageToken":""})";
}

// The speech and video models are dropped. The two kept stand in reverse order, so the expected
// list also shows the sorting.
inline std::string alibaba_models_body() {
  return R"({"object":"list","data":[
    {"id":"qwen-plus","object":"model","owned_by":"system"},
    {"id":"qwen-tts","object":"model","owned_by":"system"},
    {"id":"wan2.1-t2v","object":"model","owned_by":"system"},
    {"id":"qwen-max","object":"model","owned_by":"system"}]})";
}

}  // namespace tolvek::providers::test
