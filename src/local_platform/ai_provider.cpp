/*
 * Gathers the AI provider settings as optional strings, from the environment or else from the
 * state folder's config.json. load_ai_provider_config turns a complete set into a typed config,
 * gives none when nothing is set, and fails on a partial set or an unknown provider name.
 * apply_provider_hosts is a separate step that hands the origin and CA file to the provider code,
 * so it must run before the requests that should use them.
 */
#include "local_platform/ai_provider.hpp"

#include <sys/stat.h>

#include <boost/json/parse.hpp>

#include "base/fs.hpp"
#include "providers/provider_hosts.hpp"

namespace tolvek::local_platform {
namespace {

namespace bj = boost::json;

// Settings from one source, not yet checked. any() looks at provider, model and key alone, so an
// origin or CA file by itself does not count as a configuration.
struct Given {
  std::optional<std::string> provider, model, api_key, api_base, origin, ca_file, transcription_model;
  bool any() const { return provider || model || api_key; }
};

// An empty string counts as not set, so a variable exported as blank acts like a missing one.
std::optional<std::string> non_empty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

Given from_env(const base::EnvLookup& env) {
  return Given{non_empty(env("TOLVEK_LOCAL_AI_PROVIDER")), non_empty(env("TOLVEK_LOCAL_AI_MODEL")),
               non_empty(env("TOLVEK_LOCAL_AI_API_KEY")),  non_empty(env("TOLVEK_LOCAL_AI_API_BASE")),
               non_empty(env("TOLVEK_LOCAL_AI_ORIGIN")),   non_empty(env("TOLVEK_LOCAL_AI_CA_FILE")),
               non_empty(env("TOLVEK_LOCAL_AI_TRANSCRIPTION_MODEL"))};
}

Result<Given> from_file(const std::filesystem::path& file) {
  struct stat info {};
  // A missing file is no error. lstat does not follow links, so a symbolic link is refused below
  // even when it points to a regular file.
  if (::lstat(file.c_str(), &info) != 0) return Given{};
  if (!S_ISREG(info.st_mode)) return fail(file.string() + " is not a regular file");
  // 077 covers the group and other permission bits: 0644 leaves 044 and is refused, 0600 leaves 0
  // and passes.
  if ((info.st_mode & 077) != 0)
    return fail(file.string() + " may be read by others; make it private first (chmod 600)");
  auto text = TRY(base::to_result(base::read_text_file(base::posix_file_system(), file, 64 * 1024)));
  boost::system::error_code ec;
  bj::value value = bj::parse(text, ec);
  if (ec || !value.is_object()) return fail(file.string() + " is not a JSON object");
  const bj::value* ai = value.as_object().if_contains("ai");
  if (!ai) return Given{};
  if (!ai->is_object()) return fail(file.string() + ": \"ai\" is not an object");
  Given given;
  // An absent or null member leaves its field unset. Another type ends the load with an error that
  // names the member but not its value, which may be the key.
  auto member = [&](const char* key, std::optional<std::string>& into) -> Status {
    const bj::value* v = ai->as_object().if_contains(key);
    if (!v || v->is_null()) return {};
    if (!v->is_string()) return fail(file.string() + ": \"ai\"." + key + " is not a string");
    into = non_empty(std::string(v->as_string()));
    return {};
  };
  TRY(member("provider", given.provider));
  TRY(member("model", given.model));
  TRY(member("apiKey", given.api_key));
  TRY(member("apiBase", given.api_base));
  TRY(member("origin", given.origin));
  TRY(member("caFile", given.ca_file));
  TRY(member("transcriptionModel", given.transcription_model));
  return given;
}

}  // namespace

Result<std::optional<AiProviderConfig>> load_ai_provider_config(const std::filesystem::path& state_dir,
                                                                const base::EnvLookup& env) {
  Given given = from_env(env);
  // The sources are never merged: one of the three in the environment is enough to skip the file,
  // and otherwise the file's set replaces the environment's, a lone origin included.
  if (!given.any()) given = TRY(from_file(state_dir / "config.json"));
  if (!given.any()) return std::optional<AiProviderConfig>{};
  if (!given.provider || !given.model || !given.api_key)
    return fail("the local backend's AI provider needs a provider, a model and a key (TOLVEK_LOCAL_AI_PROVIDER, "
                "TOLVEK_LOCAL_AI_MODEL, TOLVEK_LOCAL_AI_API_KEY)");
  auto provider = records::ai_provider_from_name(*given.provider);
  if (!provider) return fail("unknown AI provider \"" + *given.provider + "\" (groq, openai, openrouter, gemini, alibaba)");
  AiProviderConfig config;
  config.provider = *provider;
  config.model = *given.model;
  config.api_key = *given.api_key;
  config.api_base = given.api_base;
  config.origin = given.origin.value_or("");
  config.ca_file = given.ca_file.value_or("");
  config.transcription_model = given.transcription_model;
  return std::optional<AiProviderConfig>(std::move(config));
}

void apply_provider_hosts(const AiProviderConfig& config) {
  providers::ProviderHosts hosts;
  if (!config.origin.empty()) {
    switch (config.provider) {
      case records::AiProvider::groq: hosts.groq = config.origin; break;
      case records::AiProvider::openai: hosts.openai = config.origin; break;
      case records::AiProvider::openrouter: hosts.openrouter = config.origin; break;
      case records::AiProvider::gemini: hosts.gemini = config.origin; break;
      case records::AiProvider::alibaba: hosts.alibaba_origin_override = config.origin; break;
    }
  }
  hosts.extra_ca_file = config.ca_file;
  providers::set_provider_hosts_for_testing(std::move(hosts));
}

}  // namespace tolvek::local_platform
