/*
 * Reads and writes the provider settings records and picks one provider's part out of the stored
 * set. The readers here pass their result through `redacted`, which rewrites the text of a failure
 * and leaves a success alone, so a new reader needs the same wrapping.
 */
#include "records/provider_settings.hpp"

namespace tolvek::records {
namespace {

template <class T>
Result<T> redacted(Result<T> result) {
  if (!result) return fail(redact_found_text(result.error()));
  return result;
}

}  // namespace

// Serves both as the initial groq member and as the default for a missing "groq" key. A groq
// object that is present but lacks "selectedModel" gets an empty model, not this one.
StoredProviderSettings byok_default_provider_settings() {
  StoredProviderSettings settings;
  settings.selected_model = "qwen/qwen3.6-27b";
  return settings;
}

const StoredProviderSettings& provider_settings(const StoredByokSettings& settings, AiProvider provider) {
  switch (provider) {
    case AiProvider::groq: return settings.groq;
    case AiProvider::openai: return settings.openai;
    case AiProvider::openrouter: return settings.openrouter;
    case AiProvider::gemini: return settings.gemini;
    case AiProvider::alibaba: return settings.alibaba_us_global;
  }
  // Reached only for a value that none of the cases list.
  return settings.groq;
}

StoredProviderSettings& provider_settings(StoredByokSettings& settings, AiProvider provider) {
  // `std::as_const` selects the const overload; without it this function would call itself
  // forever. Casting the const away is valid because the caller passed a non-const record.
  return const_cast<StoredProviderSettings&>(provider_settings(std::as_const(settings), provider));
}

// Presence alone counts, so an empty key also gives true. Writing leaves the key out, so saving
// while this is true would drop it from the file.
bool has_legacy_api_key(const StoredByokSettings& settings) {
  for (auto provider : {AiProvider::groq, AiProvider::openai, AiProvider::openrouter, AiProvider::gemini,
                        AiProvider::alibaba}) {
    if (provider_settings(settings, provider).api_key.has_value()) return true;
  }
  return false;
}

Result<StoredByokSettings> stored_byok_settings_parse(std::string_view text) {
  return redacted(json::from_text<StoredByokSettings>(text));
}
Result<StoredProviderSettings> stored_provider_settings_from_value(const boost::json::value& value) {
  return redacted(json::from_value<StoredProviderSettings>(value));
}
std::string stored_byok_settings_to_json_pretty(const StoredByokSettings& settings) {
  std::string out;
  out.reserve(128);
  json::append_text(out, settings, json::Style::indented);
  return out;
}

Result<Preferences> byok_preferences_from_value(const boost::json::value& value) {
  return redacted(json::from_value<Preferences>(value));
}

std::string provider_settings_view_to_json(const ProviderSettingsView& view) { return json::to_text(view); }
void byok_settings_view_to_json(json::TextWriter& writer, const ByokSettingsView& view) { json::write(writer, view); }

Result<std::string> byok_settings_to_json(ByokSettingsView view) {
  std::string out;
  out.reserve(128);
  json::TextWriter writer(out);
  byok_settings_view_to_json(writer, view);
  // A failure to finish is returned in place of the text.
  TRY(writer.finish());
  return out;
}

// Two shapes carry input text: a found value `string "..."` (debug-escaped, so it ends at the first
// unescaped quote) and an unrecognised name "unknown variant `...`, expected ...".
std::string redact_found_text(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  constexpr std::string_view found_string = "string \"";
  constexpr std::string_view variant = "unknown variant `";
  std::size_t i = 0;
  while (i < message.size()) {
    if (message.substr(i, variant.size()) == variant) {
      // The last marker is taken because the name itself may contain the same text, and stopping
      // at an earlier one would leave its tail in the message. With the name abc and groq
      // expected, "unknown variant `abc`, expected `groq`" becomes "unknown variant, expected
      // `groq`".
      std::size_t end = message.rfind("`, expected ");
      if (end != std::string_view::npos && end >= i + variant.size()) {
        out += "unknown variant";
        i = end + 1;
        continue;
      }
    }
    if (message.substr(i, found_string.size()) == found_string) {
      // A backslash takes the next character with it, so an escaped quote does not end the value:
      // string "a\"b", expected u64 becomes a string, expected u64. Without a closing quote the
      // rest of the message is dropped.
      std::size_t j = i + found_string.size();
      while (j < message.size() && message[j] != '"') j += message[j] == '\\' ? 2 : 1;
      out += "a string";
      i = j + 1;
      continue;
    }
    out += message[i];
    ++i;
  }
  return out;
}

}  // namespace tolvek::records
