#pragma once
// What the selected provider and model accept: the reasoning effort sent, the API style, the
// request's time-out, whether a screenshot goes along, the output language used or refused, and
// the labels that name a provider and model.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "autopilot/provider_target.hpp"
#include "base/result.hpp"

namespace tolvek::autopilot {

// The effort a chat-completions or Responses request sends for this model, or none.
std::optional<std::string> reasoning_effort_for_model(const ProviderRequestTarget& target, std::string_view effort);

// Groq's "openai/gpt-oss-20b" never takes an image.
bool model_refuses_images(const ProviderRequestTarget& target);


// 90 s, 180 s for "medium", 300 s for "high"; above 2000 tokens at least 180 s, above 8000 tokens 300 s.
std::chrono::seconds request_timeout(std::string_view reasoning_effort, std::uint32_t max_output_tokens);

// The first attempt carries the screenshot when the OCR found no text (never for a model that
// refuses images).
bool screenshot_on_first_attempt(const ProviderRequestTarget& target, bool ocr_found_text);

// "OpenAI:gpt-5.6".
std::string provider_model_label(const ProviderRequestTarget& target);

// The provider name of answers made on the platform.
std::string_view cloud_provider_label();

// Whether a model answers in a language tag (the provider catalogue's rule).
using LanguageSupport = std::function<bool(const ProviderRequestTarget&, std::string_view tag)>;

// The tag a request uses: with the setting "auto", the resolved tag when the model supports it,
// else "en"; any other setting keeps the resolved tag (refused later when unsupported).
std::string output_language_supported(std::string_view setting, std::string_view resolved_tag,
                                      const ProviderRequestTarget& target, const LanguageSupport& supported);

// Ok, or "<Provider> <model> does not support the selected output language (<tag>). ...".
Status check_provider_output_language(const ProviderRequestTarget& target, std::string_view tag,
                                      const LanguageSupport& supported);

}  // namespace tolvek::autopilot
