#pragma once
// The argument records of the settings commands, as the page sends them.

#include <type_traits>

#include "json/codec.hpp"
#include "store/settings/settings_store.hpp"

namespace tolvek::store {

struct SaveSettingsArgs {
  SettingsPatch patch;
};
constexpr auto json_record(std::type_identity<SaveSettingsArgs>) {
  namespace j = tolvek::json;
  return j::record<SaveSettingsArgs>("SaveSettingsStateArgs", j::required("patch", &SaveSettingsArgs::patch));
}

}  // namespace tolvek::store
