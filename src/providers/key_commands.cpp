// byok_save_api_key and byok_remove_api_key: the key goes to the credential store and the key cache,
// byok.json records only its length. A release build answers BYOK_DEBUG_ONLY without looking at the key.
#include <fmt/format.h>

#include <memory>
#include <variant>

#include "base/secure_wipe.hpp"
#include "base/text.hpp"
#include "diagnostics/held_secret.hpp"
#include "os/credentials/credential_store.hpp"
#include "providers/build_mode.hpp"
#include "providers/catalogue.hpp"
#include "providers/command_args.hpp"
#include "providers/command_frame.hpp"
#include "providers/error_codes.hpp"

namespace tolvek::providers::detail {
namespace {

using desktop::CommandCall;
using records::AiProvider;

// A control character (C0, DEL or C1) has no place in a key, and a line break or a NUL in it would
// split or cut the header line that carries it.
bool has_control_character(std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(key[i + 1]) <= 0x9F)
      return true;
  }
  return false;
}

// The key as the page sent it, in the call's parsed arguments: overwritten once it has been taken.
void wipe_key_argument(CommandCall& call) {
  auto* value = std::get_if<boost::json::value>(&call.payload);
  if (!value || !value->is_object()) return;
  if (auto* key = value->as_object().if_contains("apiKey"); key && key->is_string())
    base::secure_wipe(key->as_string().data(), key->as_string().size());
}

Result<ByokSettingsView> save_key(desktop::App& app, ByokStore& store, AiProvider provider, const std::string& key) {
  std::lock_guard lock(store.settings_lock());
  StoredByokSettings settings = TRY(byok_store_load(app, store));
  TRY(os::credential_store_save(byok_namespace(app), std::string(provider_key_name(provider)), key));
  store.put_key(provider, key);
  auto& entry = records::provider_settings(settings, provider);
  entry.api_key.reset();
  entry.api_key_length = base::count_scalars(key);
  TRY(byok_store_update(app, store, settings));
  return byok_emit_settings_changed(app, store, settings);
}

Result<ByokSettingsView> remove_key(desktop::App& app, ByokStore& store, AiProvider provider) {
  std::lock_guard lock(store.settings_lock());
  StoredByokSettings settings = TRY(byok_store_load(app, store));
  TRY(os::credential_store_remove(byok_namespace(app), std::string(provider_key_name(provider))));
  store.forget_key(provider);
  auto& entry = records::provider_settings(settings, provider);
  entry.api_key.reset();
  entry.api_key_length = 0;
  // The list was fetched with the key that is gone; kept, it would make the next load count a key.
  entry.cached_models.clear();
  TRY(byok_store_update(app, store, settings));
  return byok_emit_settings_changed(app, store, settings);
}

}  // namespace

std::vector<desktop::CommandEntry> key_commands() {
  const desktop::CommandAccess debug_only{.errors = {kByokDebugOnly}};
  return {
      desktop::declare<SaveKeyArgs, ByokSettingsView>(
          "byok_save_api_key", desktop::RunKind::async,
          [](CommandCall& call, SaveKeyArgs args) {
            auto store = store_arg(call);
            if (!store) return call.reply.fail(store.error());
            if (!byok_debug_build()) return call.reply.fail(kByokDebugOnly);
            // Known as a secret from the moment it arrives: the save goes through the credential store
            // before the key cache takes it, and a crash meanwhile must not carry it out.
            auto key = std::make_shared<diagnostics::HeldSecret>(std::string(base::trim_white_space(args.api_key)));
            base::secure_wipe(args.api_key);
            wipe_key_argument(call);
            const std::string& trimmed = key->text();
            if (trimmed.empty())
              return call.reply.fail(fmt::format("Enter an API key for {}", provider_display_name(args.provider)));
            if (has_control_character(trimmed))
              return call.reply.fail(fmt::format("The {} API key contains a line break or another control character: "
                                                 "paste the key alone",
                                                 provider_display_name(args.provider)));
            desktop::answer_from_blocking_task(
                call, [app = call.app, store = std::move(*store), provider = args.provider, key = std::move(key)] {
                  return view_answer(save_key(*app, *store, provider, key->text()));
                });
          },
          debug_only),
      desktop::declare<ProviderArgs, ByokSettingsView>(
          "byok_remove_api_key", desktop::RunKind::async,
          [](CommandCall& call, ProviderArgs args) {
            auto store = store_arg(call);
            if (!store) return call.reply.fail(store.error());
            if (!byok_debug_build()) return call.reply.fail(kByokDebugOnly);
            desktop::answer_from_blocking_task(call, [app = call.app, store = std::move(*store), provider = args.provider] {
              return view_answer(remove_key(*app, *store, provider));
            });
          },
          debug_only),
  };
}

}  // namespace tolvek::providers::detail
