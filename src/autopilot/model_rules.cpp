/*
 * Decides from the target's provider and model name, plus the caller's settings, how a request is
 * shaped: its effort value, time limit, image use, output language and label. The functions keep
 * no state and do not call the network, so the same input gives the same answer. The language
 * functions leave the support question to a callback supplied by the caller.
 */
#include "autopilot/model_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolvek::autopilot {

std::optional<std::string> reasoning_effort_for_model(const ProviderRequestTarget& target, std::string_view effort) {
  const std::string_view model = target.model;
  const bool minimal = effort == "minimal";
  switch (target.provider) {
    case AiProvider::openrouter:
    case AiProvider::gemini:
    case AiProvider::alibaba: return std::nullopt;
    // "minimal" is translated here: "medium" for this one model, "none" for the others. Any other
    // effort passes through unchanged.
    case AiProvider::groq:
      if (model == "openai/gpt-oss-20b") return minimal ? std::string("medium") : std::string(effort);
      return minimal ? std::string("none") : std::string(effort);
    case AiProvider::openai:
      // This test must come before the broader "gpt-5" one below, which also matches these names
      // and would send "minimal" untranslated.
      if (model.starts_with("gpt-5.4") || model.starts_with("gpt-5.5") || model.starts_with("gpt-5.6"))
        return minimal ? std::string("none") : std::string(effort);
      if (model.starts_with("gpt-5") || model.starts_with("o1") || model.starts_with("o3") ||
          model.starts_with("o4"))
        return std::string(effort);
      return std::nullopt;
  }
  return std::nullopt;
}

bool model_refuses_images(const ProviderRequestTarget& target) {
  return target.provider == AiProvider::groq && target.model == "openai/gpt-oss-20b";
}

std::chrono::seconds request_timeout(std::string_view reasoning_effort, std::uint32_t max_output_tokens) {
  using std::chrono::seconds;
  // The token limit can only lengthen the base: "high" with 3000 tokens stays at 300 s, while
  // "low" rises from 90 s to 180 s. Exactly 2000 tokens keeps the base.
  seconds base = reasoning_effort == "medium" ? seconds(180) : reasoning_effort == "high" ? seconds(300) : seconds(90);
  if (max_output_tokens > 8000) return seconds(300);
  if (max_output_tokens > 2000) return std::max(base, seconds(180));
  return base;
}

bool screenshot_on_first_attempt(const ProviderRequestTarget& target, bool ocr_found_text) {
  return !ocr_found_text && !model_refuses_images(target);
}

std::string provider_model_label(const ProviderRequestTarget& target) {
  return fmt::format("{}:{}", provider_display_name(target.provider), target.model);
}

std::string_view cloud_provider_label() { return "cloud"; }

std::string output_language_supported(std::string_view setting, std::string_view resolved_tag,
                                      const ProviderRequestTarget& target, const LanguageSupport& supported) {
  // Only "auto" may switch to English. An explicit choice is kept even when unsupported, so that
  // check_provider_output_language can refuse it with a message.
  if (setting == "auto" && !supported(target, resolved_tag)) return "en";
  return std::string(resolved_tag);
}

Status check_provider_output_language(const ProviderRequestTarget& target, std::string_view tag,
                                      const LanguageSupport& supported) {
  if (supported(target, tag)) return {};
  return fail(fmt::format("{} {} does not support the selected output language ({}). Choose a supported "
                          "Language in Context.",
                          provider_display_name(target.provider), target.model, tag));
}

}  // namespace tolvek::autopilot
