#include "desktop/owned_ids.hpp"

#include <boost/json/value.hpp>

#include <variant>

#include "desktop/dispatch.hpp"

namespace tolvek::desktop {
namespace {

boost::json::string_view json_key(std::string_view key) { return {key.data(), key.size()}; }

}  // namespace

std::vector<OwnedId> owned_ids_of(const CommandEntry& entry, const CommandCall& call) {
  std::vector<OwnedId> out;
  if (!entry.project_header.empty()) {
    if (const std::string* named = call.header(entry.project_header)) out.push_back({OwnedKind::project, *named});
  }
  const auto* value = std::get_if<boost::json::value>(&call.payload);
  const boost::json::object* object = value ? value->if_object() : nullptr;
  if (!object) return out;
  for (const std::string_view key : entry.owned_keys) {
    const auto kind = owned_kind_of(key);
    const boost::json::value* found = kind ? object->if_contains(json_key(key)) : nullptr;
    if (!found) continue;
    if (const auto* text = found->if_string()) {
      out.push_back({*kind, std::string(*text)});
    } else if (const auto* list = found->if_array()) {
      for (const auto& item : *list)
        if (const auto* text = item.if_string()) out.push_back({*kind, std::string(*text)});
    }
  }
  return out;
}

}  // namespace tolvek::desktop
