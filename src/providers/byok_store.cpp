/*
 * Loads, repairs and saves the per-provider settings file, and turns the active provider's entry
 * into what a request needs: model, API base, key and response format. A load reads the file, then
 * corrects its key lengths in memory; a save first moves plain-text keys out, then swaps the new
 * file in with a rename. Keys pass from the credential store into a mutex-guarded cache, which
 * registers them for scrubbing and wipes them when they are replaced or forgotten. The view list
 * and the preferences document are computed from settings already loaded, so they take no lock.
 */
#include "providers/byok_store.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/bytes.hpp"
#include "base/secure_wipe.hpp"
#include "base/text.hpp"
#include "diagnostics/scrub.hpp"
#include "json/codec.hpp"
#include "os/credentials/credential_store.hpp"
#include "providers/build_mode.hpp"
#include "providers/byok_credentials.hpp"
#include "providers/catalogue.hpp"
#include "providers/error_codes.hpp"

namespace tolvek::providers {
namespace {

using records::AiProvider;

std::string key_slot(AiProvider provider) { return std::string(provider_key_name(provider)); }

std::uint64_t char_count(std::string_view text) { return base::count_scalars(text); }

Status write_settings_file(base::FileSystem& fs, const std::filesystem::path& target, std::string_view text) {
  const std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return fail(std::string(kNoParentDirectory));
  TRY(base::to_result(base::create_directories(fs, parent)));
  // The new text goes to "byok.json.tmp" beside the target, so a failed or interrupted write
  // leaves the old file as it was. Truncation clears what an earlier failed save may have left
  // there.
  std::filesystem::path temporary = target;
  temporary.replace_extension("json.tmp");
  base::OpenOptions options;
  options.access = base::OpenAccess::write;
  options.create = true;
  options.truncate = true;
  options.mode = 0600;
  auto file = TRY(base::to_result(base::open_file(fs, temporary, options)));
  TRY(base::to_result(file.write(base::as_bytes(text))));
  // The sync must come before the rename: otherwise a crash could leave the final name pointing at
  // data that never reached the disk.
  TRY(base::to_result(file.sync()));
  TRY(base::to_result(fs.rename(temporary, target)));
  return base::to_result(file.close());
}

// Step 1 of a save: every plain-text key goes into the credential store and the key cache, in
// provider order; the first refusal stops the rest.
Status migrate_legacy_keys(desktop::App& app, ByokStore& store, StoredByokSettings& settings) {
  const std::string space = byok_namespace(app);
  for (AiProvider provider : kAllProviders) {
    StoredProviderSettings& entry = records::provider_settings(settings, provider);
    if (!entry.api_key) continue;
    std::string key(base::trim_white_space(*entry.api_key));
    // A cached key wins over the plain-text one, which is then dropped unsaved. This also makes a
    // retry cheap: after a refusal at the third provider, the first two are already cached and are
    // not saved again.
    if (auto cached = store.cached_key(provider)) {
      entry.api_key_length = char_count(*cached);
    } else if (key.empty()) {
      entry.api_key_length = 0;
    } else {
      TRY(os::credential_store_save(space, key_slot(provider), key));
      entry.api_key_length = char_count(key);
      store.put_key(provider, std::move(key));
    }
    // Reached only once the key is cached, saved or found blank, so a refused save leaves the
    // plain-text key in the settings.
    entry.api_key.reset();
  }
  return {};
}

// The API base a request may use: Alibaba Cloud's, accepted again by the host rule; none for the rest.
Result<std::optional<std::string>> request_api_base(AiProvider provider, const StoredProviderSettings& entry) {
  // A missing Alibaba Cloud host becomes empty text, which the host rule refuses, so such a
  // request fails here instead of going out without a base.
  if (provider != AiProvider::alibaba) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(byok_validate_alibaba_api_host(provider, entry.api_base_url.value_or(""))));
}

std::string choose_model_message(AiProvider provider) {
  return fmt::format("Choose a {} model in Settings → BYOK", provider_display_name(provider));
}

}  // namespace

ByokStore::ByokStore(http::Client client, base::FileSystem& fs) : client_(std::move(client)), fs_(fs) {}

ByokStore::~ByokStore() {
  for (auto& [slot, key] : keys_) {
    // The scrubber is given the key text to forget, so this has to run before the wipe. No lock is
    // taken: other threads must have stopped using the store by now.
    diagnostics::forget_secret(key);
    base::secure_wipe(key);
  }
}

// Gives a copy made under the lock, so the caller's value stays valid when another thread replaces
// or forgets the key.
std::optional<std::string> ByokStore::cached_key(AiProvider provider) const {
  std::lock_guard lock(key_mutex_);
  auto it = keys_.find(provider_key_name(provider));
  if (it == keys_.end()) return std::nullopt;
  return it->second;
}

void ByokStore::put_key(AiProvider provider, std::string key) {
  std::lock_guard lock(key_mutex_);
  ++key_changes_[key_slot(provider)];
  // The new key is registered for scrubbing before it enters the cache, so it is never cached
  // while unknown to the scrubber. The old value must be withdrawn and wiped before the assignment
  // overwrites it.
  diagnostics::remember_secret(key);
  std::string& slot = keys_[key_slot(provider)];
  diagnostics::forget_secret(slot);
  base::secure_wipe(slot);
  slot = std::move(key);
  base::secure_wipe(key);
}

void ByokStore::forget_key(AiProvider provider) {
  std::lock_guard lock(key_mutex_);
  // Counts a change even when no key is cached, so the counter records the call and not its
  // effect.
  ++key_changes_[key_slot(provider)];
  if (auto it = keys_.find(key_slot(provider)); it != keys_.end()) {
    diagnostics::forget_secret(it->second);
    base::secure_wipe(it->second);
    keys_.erase(it);
  }
}

// Zero until the first put or forget. Two equal readings mean that neither ran in between; note
// that byok_read_api_key also raises the count when it fills the cache from the credential store.
std::uint64_t ByokStore::key_changes(AiProvider provider) const {
  std::lock_guard lock(key_mutex_);
  auto it = key_changes_.find(provider_key_name(provider));
  return it == key_changes_.end() ? 0 : it->second;
}

void ByokStore::set_emitter(ByokEmitter emitter) {
  std::lock_guard lock(emitter_mutex_);
  emitter_ = std::move(emitter);
}

Status ByokStore::emit(desktop::App& app, std::string_view event, const boost::json::value& payload) {
  ByokEmitter emitter;
  {
    // The emitter is copied under the lock and called outside it, so an emitter that itself calls
    // set_emitter does not deadlock.
    std::lock_guard lock(emitter_mutex_);
    emitter = emitter_;
  }
  if (emitter) return emitter(app, event, payload);
  app.emit(event, payload);
  return {};
}

std::string byok_namespace(const desktop::App& app) {
  return byok_credential_namespace(app.context().config.identifier);
}

Result<std::filesystem::path> byok_settings_path(const desktop::App& app) { return TRY(app.app_data_dir()) / "byok.json"; }

Result<StoredByokSettings> byok_store_load(desktop::App& app, ByokStore& store) {
  const std::filesystem::path path = TRY(byok_settings_path(app));
  // Only a file that is not there means "no settings yet"; any other failure keeps the file and is
  // answered, so that a later save cannot replace settings that merely could not be read.
  auto metadata = store.fs().stat(path, true);
  if (!metadata && !base::is_not_found(metadata.error())) return fail(metadata.error().message);
  StoredByokSettings settings;
  // The cap is applied while reading, so a file above 4194304 bytes is refused before any parsing.
  // With no file, the default settings go through the same corrections below.
  if (metadata && *metadata) {
    auto text = base::read_text_file(store.fs(), path, kByokFileCap);
    if (!text && text.error().code == EFBIG)
      return fail(fmt::format("{}the file is larger than {} bytes", kSettingsReadPrefix, kByokFileCap));
    if (!text) return fail(text.error().message);
    auto parsed = records::stored_byok_settings_parse(*text);
    if (!parsed) return fail(std::string(kSettingsReadPrefix) + parsed.error());
    settings = std::move(*parsed);
  }
  const std::string space = byok_namespace(app);
  // Lengths and model lists recorded under another credential namespace say nothing about the keys
  // in this one, so they are cleared. Plain-text keys stay, and the change is in memory until the
  // next save.
  if (settings.credential_service != space) {
    for (AiProvider provider : kAllProviders) {
      auto& entry = records::provider_settings(settings, provider);
      entry.api_key_length = 0;
      entry.cached_models.clear();
    }
    settings.credential_service = space;
  }
  // Must follow the namespace check. A remaining model list with length 0 is taken as a sign of a
  // key and gets length 1, which makes the view show the key as configured; run earlier, this
  // would act on lists that are about to be cleared.
  for (AiProvider provider : kAllProviders) {
    auto& entry = records::provider_settings(settings, provider);
    if (entry.api_key) entry.api_key_length = char_count(*entry.api_key);
    else if (entry.api_key_length == 0 && !entry.cached_models.empty()) entry.api_key_length = 1;
  }
  return settings;
}

// Keys reach the credential store before the file is rewritten, so a failure in between leaves a
// key in both places and not in neither. The second check keeps any plain-text key from being
// written back. The caller's settings are changed even if the write then fails.
Status byok_store_update(desktop::App& app, ByokStore& store, StoredByokSettings& settings) {
  if (records::has_legacy_api_key(settings)) TRY(migrate_legacy_keys(app, store, settings));
  const std::filesystem::path path = TRY(byok_settings_path(app));
  if (records::has_legacy_api_key(settings)) return fail(std::string(kLegacyKeysLeft));
  return write_settings_file(store.fs(), path, records::stored_byok_settings_to_json_pretty(settings));
}

Result<std::optional<std::string>> byok_read_api_key(desktop::App& app, ByokStore& store, AiProvider provider) {
  if (auto cached = store.cached_key(provider)) return cached;
  // An absent entry is not remembered, so each later call asks the credential store again until a
  // key exists.
  auto stored = TRY(os::credential_store_read(byok_namespace(app), key_slot(provider)));
  if (stored) store.put_key(provider, *stored);
  return stored;
}

// On Groq, "openai/gpt-oss-20b" gives true and "qwen/qwen3.6-27b" gives false. The switch has no
// default case, so compilers can warn when a provider is added without a decision here.
bool byok_structured_output(AiProvider provider, std::string_view model) {
  switch (provider) {
    // Groq offers strict schemas on its GPT-OSS models only; Alibaba Cloud's compatible mode knows
    // JSON-object mode alone.
    case AiProvider::groq: return model.starts_with("openai/gpt-oss-");
    case AiProvider::alibaba: return false;
    case AiProvider::openai:
    case AiProvider::openrouter:
    case AiProvider::gemini: return true;
  }
  return false;
}

Result<ProviderRequestTarget> byok_request_target_from(desktop::App& app, ByokStore& store,
                                                       const StoredByokSettings& settings) {
  // Checked before anything else, so a release build never reaches the credential store from here.
  if (!byok_debug_build()) return fail(std::string(kByokDebugOnly));
  const AiProvider provider = settings.active_provider;
  const auto& entry = records::provider_settings(settings, provider);
  ProviderRequestTarget target;
  target.provider = provider;
  // The trimmed identifier is used from here on, both for the request and for the
  // structured-output choice. Model and host are checked before the key, so incomplete settings
  // are answered without a credential read.
  auto model = byok_validate_model_id(entry.selected_model);
  if (!model) return fail(choose_model_message(provider));
  target.model = std::move(*model);
  target.api_base_url = TRY(request_api_base(provider, entry));
  target.structured_output = byok_structured_output(provider, target.model);
  auto key = TRY(byok_read_api_key(app, store, provider));
  if (!key || base::trim_white_space(*key).empty())
    return fail(fmt::format("Add a {} API key first", provider_display_name(provider)));
  target.api_key = std::move(*key);
  return target;
}

Result<ProviderRequestTarget> byok_settings_snapshot(desktop::App& app, ByokStore& store) {
  StoredByokSettings settings;
  {
    // The lock covers only the file load. The key is read after it is released, so a slow
    // credential store does not hold up other users of the settings; the key may therefore be
    // newer than the settings.
    std::lock_guard lock(store.settings_lock());
    settings = TRY(byok_store_load(app, store));
  }
  return byok_request_target_from(app, store, settings);
}

// Answers the effort and not the model, which is only validated here. A Groq selection of
// "qwen/qwen3.6-27b" with no stored effort gives "none"; a model without an effort table gives no
// value.
Result<std::optional<std::string>> byok_resolve_selected_model(desktop::App& app, ByokStore& store) {
  std::lock_guard lock(store.settings_lock());
  const StoredByokSettings settings = TRY(byok_store_load(app, store));
  const AiProvider provider = settings.active_provider;
  const auto& entry = records::provider_settings(settings, provider);
  auto model = byok_validate_model_id(entry.selected_model);
  if (!model) return fail(choose_model_message(provider));
  return byok_effective_reasoning_effort(entry.reasoning_efforts, provider, *model);
}

std::vector<ProviderSettingsView> byok_provider_view_list(const StoredByokSettings& settings) {
  std::vector<ProviderSettingsView> views;
  views.reserve(kAllProviders.size());
  for (AiProvider provider : kAllProviders) {
    const auto& entry = records::provider_settings(settings, provider);
    ProviderSettingsView view;
    if (entry.api_base_url && !base::is_blank(*entry.api_base_url))
      view.api_base_url = std::string(base::trim_white_space(*entry.api_base_url));
    view.api_key_configured = entry.api_key_length > 0 || (entry.api_key && !base::is_blank(*entry.api_key));
    view.api_key_length = entry.api_key_length;
    view.cached_models = entry.cached_models;
    view.id = provider;
    // Relies on the two view fields set above. An Alibaba Cloud entry with a key and a model but a
    // blank host has no view.api_base_url, so it is configured but not ready. The model only has
    // to be non-blank here; its characters are checked when a request is built.
    view.ready = view.api_key_configured && !base::is_blank(entry.selected_model) &&
                 (provider != AiProvider::alibaba || view.api_base_url.has_value());
    view.reasoning_effort = byok_effective_reasoning_effort(entry.reasoning_efforts, provider, entry.selected_model);
    view.selected_model = entry.selected_model;
    for (std::string_view effort : byok_supported_reasoning_efforts(provider, entry.selected_model))
      view.supported_reasoning_efforts.emplace_back(effort);
    views.push_back(std::move(view));
  }
  return views;
}

ByokSettingsView byok_settings_view(const StoredByokSettings& settings) {
  return ByokSettingsView{settings.active_provider, byok_provider_view_list(settings)};
}

Result<ByokSettingsView> byok_emit_settings_changed(desktop::App& app, ByokStore& store,
                                                    const StoredByokSettings& settings) {
  ByokSettingsView view = byok_settings_view(settings);
  // A failed emission answers its error in place of the view, but undoes nothing the caller has
  // already saved.
  TRY(store.emit(app, kByokSettingsChanged, json::to_value(view)));
  return view;
}

// Providers are keyed by wire name, so Alibaba Cloud appears as "alibaba" and not under its
// credential entry name. A missing host is written as an explicit null, which keeps the key
// present for every provider.
boost::json::object byok_preferences_document(const StoredByokSettings& settings) {
  boost::json::object providers;
  for (AiProvider provider : kAllProviders) {
    const auto& entry = records::provider_settings(settings, provider);
    boost::json::object efforts;
    for (const auto& [model, effort] : entry.reasoning_efforts) efforts[model] = effort;
    boost::json::object item;
    item["selectedModel"] = entry.selected_model;
    if (entry.api_base_url) item["apiBaseUrl"] = *entry.api_base_url;
    else item["apiBaseUrl"] = nullptr;
    item["reasoningEfforts"] = std::move(efforts);
    providers[provider_wire_name(provider)] = std::move(item);
  }
  boost::json::object document;
  document["activeProvider"] = provider_wire_name(settings.active_provider);
  document["providers"] = std::move(providers);
  return document;
}

Status byok_apply_platform_preferences(StoredByokSettings& settings, const boost::json::value& document) {
  auto preferences = records::byok_preferences_from_value(document);
  if (!preferences) return fail(std::string(kInvalidPlatformResponse));
  settings.active_provider = preferences->active_provider;
  for (AiProvider provider : kAllProviders) {
    auto it = preferences->providers.find(std::string(provider_wire_name(provider)));
    // A provider left out of the document keeps its current settings; one that is present has its
    // model, host and efforts replaced together, while its key length and model list stay.
    if (it == preferences->providers.end()) continue;
    const StoredProviderSettings& received = it->second;
    if (!received.selected_model.empty()) {
      TRY(byok_validate_model_id(received.selected_model));
      if (!byok_is_chat_model(provider, received.selected_model)) return fail(std::string(kInvalidPlatformResponse));
    }
    // The host rule refuses other providers, so a host given for one of them fails the whole
    // document. Only the verdict is used: the text is stored as received and normalised again by
    // request_api_base.
    if (received.api_base_url) TRY(byok_validate_alibaba_api_host(provider, *received.api_base_url));
    auto& entry = records::provider_settings(settings, provider);
    entry.selected_model = received.selected_model;
    entry.api_base_url = received.api_base_url;
    entry.reasoning_efforts = received.reasoning_efforts;
  }
  return {};
}

Status byok_migrate_legacy_keys_at_startup(desktop::App& app, ByokStore& store) {
  std::lock_guard lock(store.settings_lock());
  StoredByokSettings settings = TRY(byok_store_load(app, store));
  // Returning here leaves the file untouched, even if the load corrected lengths in memory.
  if (!records::has_legacy_api_key(settings)) return {};
  if (!byok_debug_build()) {
    // Nothing in a release build may use an own key, so a plain-text one is not kept anywhere.
    for (AiProvider provider : kAllProviders) {
      auto& entry = records::provider_settings(settings, provider);
      if (!entry.api_key) continue;
      entry.api_key.reset();
      entry.api_key_length = 0;
      entry.cached_models.clear();
    }
  }
  // In a release build no plain-text key is left by now, so this only rewrites the file; a debug
  // build migrates the keys first.
  return byok_store_update(app, store, settings);
}

}  // namespace tolvek::providers
