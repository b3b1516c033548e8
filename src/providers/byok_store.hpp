#pragma once
// The provider settings store: byok.json (what the user chose per provider) with the keys kept in
// the credential store and, for the running process, in a key cache. No settings are kept in
// memory: every reader loads the file. Callers that change the file hold the settings lock from
// their load to the end of their save and emission; the key-cache lock is only ever taken after it.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "desktop/app.hpp"
#include "http/client.hpp"
#include "providers/providers.hpp"
#include "records/provider_settings.hpp"
#include "runtime/semaphore.hpp"

namespace tolvek::providers {

using records::ByokSettingsView;
using records::ProviderSettingsView;
using records::StoredByokSettings;
using records::StoredProviderSettings;

inline constexpr std::string_view kByokSettingsChanged = "byok-settings-changed";
// byok.json is a few kilobytes; anything this large is not ours.
inline constexpr std::uint64_t kByokFileCap = 4 * 1024 * 1024;

using ByokEmitter = std::function<Status(desktop::App& app, std::string_view event, const boost::json::value& payload)>;

class ByokStore {
 public:
  // `client` serves the model lists (connect 8 s, whole request 30 s in the program).
  explicit ByokStore(http::Client client, base::FileSystem& fs = base::posix_file_system());
  ByokStore(const ByokStore&) = delete;
  ByokStore& operator=(const ByokStore&) = delete;
  ~ByokStore();

  http::Client& client() { return client_; }
  base::FileSystem& fs() { return fs_; }
  // Serialises every read-modify-write of byok.json in the process. Blocking: never held across an await.
  std::mutex& settings_lock() { return settings_mutex_; }
  // The update lock of the own-key preference changes, taken before the platform store's lock.
  runtime::Mutex& update_lock() { return update_lock_; }

  // The key cache, by provider key name; each put or forget counts one change. A cached key is
  // known to the diagnostics' scrubbing while it is cached, so that no message, log line or report
  // carries it.
  std::optional<std::string> cached_key(records::AiProvider provider) const;
  void put_key(records::AiProvider provider, std::string key);
  void forget_key(records::AiProvider provider);
  std::uint64_t key_changes(records::AiProvider provider) const;

  // Tests replace the emission to all windows.
  void set_emitter(ByokEmitter emitter);
  Status emit(desktop::App& app, std::string_view event, const boost::json::value& payload);

 private:
  http::Client client_;
  base::FileSystem& fs_;
  std::mutex settings_mutex_;
  runtime::Mutex update_lock_;
  mutable std::mutex key_mutex_;
  std::map<std::string, std::string, std::less<>> keys_;
  std::map<std::string, std::uint64_t, std::less<>> key_changes_;
  std::mutex emitter_mutex_;
  ByokEmitter emitter_;
};

// "<application identifier>.byok".
std::string byok_namespace(const desktop::App& app);
Result<std::filesystem::path> byok_settings_path(const desktop::App& app);

// byok.json, or the defaults when it does not exist; any other failure to read or parse keeps the
// file and answers the error. Callers hold the settings lock.
Result<StoredByokSettings> byok_store_load(desktop::App& app, ByokStore& store);
// Moves plain-text keys into the credential store and the key cache, then writes byok.json through
// byok.json.tmp. Callers hold the settings lock.
Status byok_store_update(desktop::App& app, ByokStore& store, StoredByokSettings& settings);

// The key of the provider: the key cache, else the credential store (the key then enters the
// cache). Blocking.
Result<std::optional<std::string>> byok_read_api_key(desktop::App& app, ByokStore& store, records::AiProvider provider);

// The active provider's request target (debug builds), or "BYOK_DEBUG_ONLY" once the settings have
// been read (release builds). Blocking.
Result<ProviderRequestTarget> byok_settings_snapshot(desktop::App& app, ByokStore& store);
// The same from settings already loaded (the key is still read: blocking).
Result<ProviderRequestTarget> byok_request_target_from(desktop::App& app, ByokStore& store,
                                                       const StoredByokSettings& settings);
// The effective reasoning effort of the active provider's selected model. Blocking.
Result<std::optional<std::string>> byok_resolve_selected_model(desktop::App& app, ByokStore& store);

std::vector<ProviderSettingsView> byok_provider_view_list(const StoredByokSettings& settings);
ByokSettingsView byok_settings_view(const StoredByokSettings& settings);
// Emits byok-settings-changed with the view of the settings and gives that view.
Result<ByokSettingsView> byok_emit_settings_changed(desktop::App& app, ByokStore& store,
                                                    const StoredByokSettings& settings);

// The preferences document exchanged with the platform: no keys, key lengths or model lists.
boost::json::object byok_preferences_document(const StoredByokSettings& settings);
// Applies a preferences document; a failure may leave earlier providers changed (callers then do not save).
Status byok_apply_platform_preferences(StoredByokSettings& settings, const boost::json::value& document);

// Whether a model gets a strict JSON-Schema response format.
bool byok_structured_output(records::AiProvider provider, std::string_view model);

// The start-up repair of byok.json: a plain-text key is moved into the credential store (release
// builds drop it) and the file is rewritten without it. Nothing happens when the file holds none.
Status byok_migrate_legacy_keys_at_startup(desktop::App& app, ByokStore& store);

}  // namespace tolvek::providers
