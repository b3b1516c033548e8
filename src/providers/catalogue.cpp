/*
 * Answers questions about providers and models from constant tables and text rules, and keeps no
 * state of its own. Provider names come from a table indexed by the enum value, and reasoning
 * efforts from one searched by model. The validators trim their input and give back the accepted
 * text or a message for the user. The Alibaba Cloud host rule also takes the expected US host from
 * provider_hosts and rebuilds the address from its checked parts.
 */
#include "providers/catalogue.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>

#include "base/text.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::providers {
namespace {

struct ProviderRow {
  std::string_view wire;
  std::string_view key;
  std::string_view display;
  std::string_view default_model;
};

// Rows must stand in the order of the AiProvider values, because row() indexes by the enum without
// a bounds check. Each key also has to appear in kProviderKeyEntries, or
// byok_remove_all_credentials would leave that provider's key behind.
constexpr ProviderRow kRows[] = {
    {"groq", "groq", "Groq", "qwen/qwen3.6-27b"},
    {"openai", "openai", "OpenAI", ""},
    {"openrouter", "openrouter", "OpenRouter", ""},
    {"gemini", "gemini", "Google AI", ""},
    {"alibaba", "alibaba-us-global", "Alibaba Cloud", ""},
};

const ProviderRow& row(AiProvider provider) { return kRows[static_cast<std::size_t>(provider)]; }

constexpr std::string_view kEffortsQwen36[] = {"none", "default"};
constexpr std::string_view kEffortsQwen38[] = {"none", "default", "low", "medium", "high"};
constexpr std::string_view kEffortsGptOss[] = {"low", "medium", "high"};

struct EffortRow {
  std::string_view model;
  std::span<const std::string_view> efforts;
  std::string_view default_effort;
};

// Each default must be one of its row's efforts, since byok_effective_reasoning_effort returns it
// without a check.
constexpr EffortRow kEffortRows[] = {
    {"qwen/qwen3.6-27b", kEffortsQwen36, "none"},
    {"qwen/qwen3.8-27b", kEffortsQwen38, "none"},
    {"openai/gpt-oss-120b", kEffortsGptOss, "medium"},
    {"openai/gpt-oss-20b", kEffortsGptOss, "medium"},
};

// The match is exact and for Groq alone: "openai/gpt-oss-20b" chosen through OpenRouter has no
// row, and so no efforts. The pointer refers to the constant table and stays valid.
const EffortRow* effort_row(AiProvider provider, std::string_view model) {
  if (provider != AiProvider::groq) return nullptr;
  for (const auto& r : kEffortRows)
    if (r.model == model) return &r;
  return nullptr;
}

constexpr std::string_view kQwenLanguages[] = {"ar", "de", "en", "es", "fr", "id", "it",
                                               "ja", "ko", "pt", "ru", "th", "vi", "zh"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool is_model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == ':';
}

// Changes A to Z only, whatever the locale; other bytes pass through as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr std::string_view kHostOnlyAlibaba = "API Host is only configurable for Alibaba Cloud";
constexpr std::string_view kHostInvalid = "Enter a valid Alibaba Cloud API Host";
constexpr std::string_view kHostNotUs = "Use the US (Virginia) API Host from Alibaba Cloud";
constexpr std::string_view kHostNotCompatible = "Use the US (Virginia) OpenAI-compatible API Host from Alibaba Cloud";
constexpr std::string_view kCompatiblePath = "/compatible-mode/v1";

}  // namespace

std::string_view provider_wire_name(AiProvider provider) { return row(provider).wire; }
std::string_view provider_key_name(AiProvider provider) { return row(provider).key; }
std::string_view provider_display_name(AiProvider provider) { return row(provider).display; }
std::string_view provider_default_model(AiProvider provider) { return row(provider).default_model; }

// The limit of 200 counts bytes after trimming. Spaces around the identifier are accepted, but one
// inside it is refused.
Result<std::string> byok_validate_model_id(std::string_view text) {
  std::string_view id = base::trim_white_space(text);
  if (id.empty() || id.size() > 200 || !std::all_of(id.begin(), id.end(), is_model_char))
    return fail("Choose a valid AI model");
  return std::string(id);
}

// Matching is case-sensitive, and the excluded words count anywhere in the name: for OpenAI,
// "gpt-image-1" passes the prefix test but is refused for "image".
bool byok_is_chat_model(AiProvider provider, std::string_view model) {
  switch (provider) {
    case AiProvider::groq: return model.starts_with("qwen/") || model == "openai/gpt-oss-20b";
    case AiProvider::openai:
      return starts_with_any(model, {"gpt-", "chatgpt-", "o1", "o3", "o4"}) &&
             !contains_any(model, {"audio", "embedding", "image", "moderation", "realtime", "search", "transcribe",
                                   "tts", "whisper"});
    case AiProvider::openrouter: return !model.empty();
    case AiProvider::gemini:
      return model.starts_with("gemini-") && !contains_any(model, {"embedding", "image", "robotics", "tts"});
    case AiProvider::alibaba:
      return !model.empty() &&
             !contains_any(model, {"audio", "embedding", "image", "rerank", "speech", "tts", "video", "wan"});
  }
  return false;
}

bool byok_model_is_usable(AiProvider provider, const records::ApiModel& model) {
  if (!byok_is_chat_model(provider, model.id)) return false;
  // The other providers are judged by name alone. OpenRouter models must also list structured
  // outputs, because byok_structured_output asks for a strict schema from every one of them; a
  // model without architecture data is refused.
  if (provider != AiProvider::openrouter) return true;
  if (!model.architecture) return false;
  if (!has(model.supported_parameters, "structured_outputs")) return false;
  const auto& arch = *model.architecture;
  return has(arch.input_modalities, "text") && has(arch.input_modalities, "image") &&
         has(arch.output_modalities, "text");
}

std::span<const std::string_view> byok_supported_reasoning_efforts(AiProvider provider, std::string_view model) {
  const EffortRow* r = effort_row(provider, model);
  return r ? r->efforts : std::span<const std::string_view>{};
}

Result<std::string> byok_validate_reasoning_effort(AiProvider provider, std::string_view model,
                                                   std::string_view effort) {
  std::string_view trimmed = base::trim_white_space(effort);
  // A model without a row has an empty list, so every effort is refused for it, even an empty one.
  auto efforts = byok_supported_reasoning_efforts(provider, model);
  if (std::find(efforts.begin(), efforts.end(), trimmed) != efforts.end()) return std::string(trimmed);
  std::string message(provider_display_name(provider));
  message += ' ';
  message += model;
  message += " does not support reasoning effort ";
  message += trimmed;
  return fail(std::move(message));
}

std::optional<std::string> byok_effective_reasoning_effort(const std::map<std::string, std::string>& stored,
                                                           AiProvider provider, std::string_view model) {
  const EffortRow* r = effort_row(provider, model);
  if (!r) return std::nullopt;
  if (auto it = stored.find(std::string(model)); it != stored.end()) {
    // A stored effort counts only if the model still offers it: "high" stored for
    // "qwen/qwen3.6-27b" is passed over and the default "none" is given.
    if (std::find(r->efforts.begin(), r->efforts.end(), it->second) != r->efforts.end()) return it->second;
  }
  return std::string(r->default_effort);
}

Result<std::string> byok_validate_alibaba_api_host(AiProvider provider, std::string_view text) {
  if (provider != AiProvider::alibaba) return fail(std::string(kHostOnlyAlibaba));
  std::string_view trimmed = base::trim_white_space(text);
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  // A strict absolute-URL reading: anything the URL grammar does not accept as it stands (spaces,
  // backslashes, raw non-ASCII) is refused rather than repaired.
  auto parsed = boost::urls::parse_uri(trimmed);
  // Empty input ends here too, since an absolute URL needs a scheme.
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return fail(std::string(kHostInvalid));
  const auto& url = *parsed;
  std::string scheme = ascii_lower(url.scheme());
  const bool special = scheme == "http" || scheme == "https";
  std::string host(url.encoded_host());
  // After this step a host typed in capitals still matches, provided the configured US host is
  // itself in lower case.
  if (special) host = ascii_lower(host);
  const std::string us_host = provider_hosts().alibaba_us_host;
  const std::string suffix = "." + us_host;
  // The leading dot in the suffix makes the match end at a label boundary, and the size test
  // demands at least one character before it, so the bare US host is refused. This runs before the
  // path and port checks, so an address in another region gets the message about the region.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return fail(std::string(kHostNotUs));
  std::string_view label = std::string_view(host).substr(0, host.size() - suffix.size());

  // The default port of the scheme counts as no port, as URL parsers drop it.
  bool has_port = url.has_port();
  if (has_port && ((scheme == "https" && url.port() == "443") || (scheme == "http" && url.port() == "80")))
    has_port = false;
  const bool label_ok = std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  // The label may hold no dot, so "a.b" before the suffix is refused, as are percent signs from an
  // encoded host. The path must match exactly; slashes at the end were removed earlier.
  if (scheme != "https" || has_port || url.has_userinfo() || url.encoded_path() != kCompatiblePath ||
      url.has_query() || url.has_fragment() || !label_ok)
    return fail(std::string(kHostNotCompatible));
  return "https://" + host + std::string(kCompatiblePath);
}

std::optional<std::span<const std::string_view>> model_output_languages(std::string_view model) {
  // Looks for "qwen" anywhere in any letter case, so a vendor prefix does not matter.
  if (!contains(ascii_lower(model), "qwen")) return std::nullopt;
  return std::span<const std::string_view>(kQwenLanguages);
}

bool provider_language_tag_supported(std::string_view model, std::string_view language_tag) {
  auto languages = model_output_languages(model);
  if (!languages) return true;
  // Only the primary subtag counts: "pt-BR" and "PT_br" both become "pt" and are supported, while
  // "nl" is not. Without a separator the whole tag is compared, and an empty tag is refused for a
  // restricted model.
  std::string_view primary = language_tag.substr(0, language_tag.find_first_of("-_"));
  std::string lowered = ascii_lower(primary);
  return std::find(languages->begin(), languages->end(), lowered) != languages->end();
}

}  // namespace tolvek::providers
