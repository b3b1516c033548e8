/*
 * Turns one set of inputs into the JSON body of the chosen API style. build_request_body picks the
 * builder, and each builder places the system prompt, the user text and then the screenshot, if
 * the model takes images, before adding output format and limits. The inputs are views, but the
 * JSON copies their text, so they need to live only until the builder returns. Keys keep their
 * insertion order, so moving an assignment changes the serialized body.
 */
#include "autopilot/request_bodies.hpp"

#include <fmt/format.h>

#include <boost/json/array.hpp>

#include "autopilot/capture_schema.hpp"
#include "base/base64.hpp"
#include "base/siphash.hpp"

namespace tolvek::autopilot {
namespace {

namespace bj = boost::json;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The media type is fixed and the bytes are not checked, so callers must pass PNG data.
std::string png_data_url(base::ByteView png) { return "data:image/png;base64," + base::base64_encode(png); }

// Empty both when the model refuses images and when there is no capture, so the builders need a
// single test and then send the text alone.
std::optional<base::ByteView> allowed_screenshot(const ProviderRequestTarget& target, const BodyInputs& in) {
  if (model_refuses_images(target)) return std::nullopt;
  return in.screenshot;
}

bj::object text_part(std::string_view type, std::string_view text) {
  bj::object part;
  part["type"] = type;
  part["text"] = text;
  return part;
}

}  // namespace

std::string prompt_cache_key(std::string_view text) {
  // The same text gives the same key, so requests that share a system prompt share a key. Changing
  // the hash setup or the added byte changes every key.
  base::SipHasher hasher({0, 0}, 1, 3);
  hasher.write(text);
  hasher.write(std::string_view("\xff", 1));
  // The hex is not zero-padded, so the key length varies: a hash of 0x0a gives "tolvek-a".
  return fmt::format("tolvek-{:x}", hasher.finish());
}

bj::object build_chat_completions_body(const ProviderRequestTarget& target, const BodyInputs& in) {
  bj::object system;
  system["role"] = "system";
  system["content"] = in.system_prompt;

  bj::array parts;
  // The content is an array even without a screenshot, with the text part always first.
  parts.emplace_back(text_part("text", in.user_text));
  if (auto png = allowed_screenshot(target, in)) {
    bj::object url;
    url["url"] = png_data_url(*png);
    bj::object image;
    image["type"] = "image_url";
    image["image_url"] = std::move(url);
    parts.emplace_back(std::move(image));
  }
  bj::object user;
  user["role"] = "user";
  user["content"] = std::move(parts);

  bj::array messages;
  messages.emplace_back(std::move(system));
  messages.emplace_back(std::move(user));

  bj::object body;
  body["model"] = target.model;
  body["messages"] = std::move(messages);
  body["response_format"] = build_chat_response_format(target);
  // The name of the token limit depends on the provider. For Alibaba no limit is written, so
  // max_output_tokens has no effect there.
  switch (target.provider) {
    case AiProvider::groq:
    case AiProvider::openai:
    case AiProvider::gemini: body["max_completion_tokens"] = in.max_output_tokens; break;
    case AiProvider::openrouter: body["max_tokens"] = in.max_output_tokens; break;
    case AiProvider::alibaba: break;
  }
  // Comes last so that the provider's own fields follow the base keys.
  add_provider_request_extras(target, in.system_prompt, in.reasoning_effort, body);
  return body;
}

// Writes into the caller's body by key, so a field already present under the same name is
// overwritten. The system prompt is read only to derive the OpenAI cache key.
void add_provider_request_extras(const ProviderRequestTarget& target, std::string_view system_prompt,
                                 std::string_view reasoning_effort, bj::object& body) {
  const std::string_view model = target.model;
  switch (target.provider) {
    case AiProvider::groq:
      body["temperature"] = 0;
      body["service_tier"] = "on_demand";
      break;
    case AiProvider::openai: body["prompt_cache_key"] = prompt_cache_key(system_prompt); break;
    case AiProvider::openrouter: {
      bj::object routing;
      routing["require_parameters"] = true;
      routing["sort"] = "throughput";
      body["provider"] = std::move(routing);
      // The dot is part of the prefix: "qwen/qwen3.5-x" gets effort "none", while "qwen/qwen3-x"
      // and names containing "thinking" are left alone.
      if (model.starts_with("qwen/qwen3.") && !contains(model, "thinking")) {
        bj::object reasoning;
        reasoning["effort"] = "none";
        body["reasoning"] = std::move(reasoning);
      }
      break;
    }
    case AiProvider::gemini:
    case AiProvider::alibaba: break;
  }
  // Applies to any provider; the field is left out when the model rules return no effort.
  if (auto effort = reasoning_effort_for_model(target, reasoning_effort)) body["reasoning_effort"] = *effort;
  // Here the prefix has no vendor part and no dot, so "qwen3-x" and "qwen3.5-x" both match, but
  // "qwen3-x-thinking" does not.
  if (target.provider == AiProvider::alibaba && model.starts_with("qwen3") && !contains(model, "thinking"))
    body["enable_thinking"] = false;
}

Result<bj::object> build_responses_body(const ProviderRequestTarget& target, const BodyInputs& in) {
  // Checked before anything is built, so a failure returns no partial body.
  auto effort = reasoning_effort_for_model(target, in.reasoning_effort);
  if (!effort) return fail("GPT-5.6 Responses requests must set reasoning effort");

  // The breakpoint sits on the system part, ahead of the user text and screenshot that vary
  // between requests. It goes with the explicit cache mode set below and with the cache key, which
  // is hashed from the same system prompt.
  bj::object breakpoint;
  breakpoint["mode"] = "explicit";
  bj::object system_text = text_part("input_text", in.system_prompt);
  system_text["prompt_cache_breakpoint"] = std::move(breakpoint);
  bj::array system_content;
  system_content.emplace_back(std::move(system_text));
  bj::object system;
  system["role"] = "system";
  system["content"] = std::move(system_content);

  bj::array user_content;
  user_content.emplace_back(text_part("input_text", in.user_text));
  if (auto png = allowed_screenshot(target, in)) {
    bj::object image;
    image["type"] = "input_image";
    // The data URL is a plain string here, whereas the chat body wraps it in an object with a
    // "url" key.
    image["image_url"] = png_data_url(*png);
    image["detail"] = "high";
    user_content.emplace_back(std::move(image));
  }
  bj::object user;
  user["role"] = "user";
  user["content"] = std::move(user_content);

  bj::array input;
  input.emplace_back(std::move(system));
  input.emplace_back(std::move(user));

  bj::object reasoning;
  reasoning["effort"] = *effort;
  bj::object format;
  format["type"] = "json_schema";
  format["name"] = "tolvek_capture";
  format["strict"] = true;
  format["schema"] = build_capture_response_schema();
  bj::object text;
  text["format"] = std::move(format);
  text["verbosity"] = "low";
  bj::object cache_options;
  cache_options["mode"] = "explicit";
  cache_options["ttl"] = "30m";

  bj::object body;
  body["model"] = target.model;
  body["input"] = std::move(input);
  body["max_output_tokens"] = in.max_output_tokens;
  body["reasoning"] = std::move(reasoning);
  body["text"] = std::move(text);
  body["prompt_cache_key"] = prompt_cache_key(in.system_prompt);
  body["prompt_cache_options"] = std::move(cache_options);
  // Asks the service not to keep the response for later retrieval.
  body["store"] = false;
  return body;
}

// Only "minimal" is ever changed; other efforts, even an empty one, pass through.
// "gemini-2.5-flash" with "minimal" gives "low", while "gemini-2.5-flash-lite" keeps "minimal".
// Matching is by prefix, so a name with anything before "gemini-" is not recognised.
std::string gemini_thinking_level(std::string_view model, std::string_view effort) {
  if (effort == "minimal" &&
      (model.starts_with("gemini-3.7") || model.starts_with("gemini-3.1-pro") || model.starts_with("gemini-3-pro") ||
       (model.starts_with("gemini-2.5") && !contains(model, "flash-lite"))))
    return "low";
  return std::string(effort);
}

// The schema is the caller's choice and is taken by value, so it can be moved into the body. The
// system prompt goes in its own field, leaving only user parts in the input array.
bj::object build_gemini_interactions_body(const ProviderRequestTarget& target, const BodyInputs& in,
                                            bj::value schema) {
  bj::array input;
  input.emplace_back(text_part("text", in.user_text));
  if (auto png = allowed_screenshot(target, in)) {
    bj::object image;
    image["type"] = "image";
    image["mime_type"] = "image/png";
    // Bare base64 without the data URL prefix, because the media type has its own field.
    image["data"] = base::base64_encode(*png);
    input.emplace_back(std::move(image));
  }
  bj::object generation;
  generation["max_output_tokens"] = in.max_output_tokens;
  generation["thinking_level"] = gemini_thinking_level(target.model, in.reasoning_effort);
  bj::object format;
  format["type"] = "text";
  format["mime_type"] = "application/json";
  format["schema"] = std::move(schema);

  bj::object body;
  body["model"] = target.model;
  body["system_instruction"] = in.system_prompt;
  body["input"] = std::move(input);
  body["generation_config"] = std::move(generation);
  body["response_format"] = std::move(format);
  body["store"] = false;
  return body;
}

// Only the Responses branch can fail. Chat completions leaves the switch for the final return,
// which also serves a style value outside the enumeration.
Result<bj::object> build_request_body(ApiStyle style, const ProviderRequestTarget& target, const BodyInputs& in) {
  switch (style) {
    case ApiStyle::responses: return build_responses_body(target, in);
    case ApiStyle::gemini_interactions:
      return build_gemini_interactions_body(target, in, build_capture_response_schema());
    case ApiStyle::chat_completions: break;
  }
  return build_chat_completions_body(target, in);
}

}  // namespace tolvek::autopilot
