/*
 * Collects the project and session identifiers a call names, and takes refused ones out again.
 * Both directions walk the same places, the project header and the entry's owned keys at the top
 * level of a JSON payload, so a change to one must be matched in the other.
 */
#include "desktop/owned_ids.hpp"

#include <boost/json/value.hpp>

#include <algorithm>
#include <variant>

#include "desktop/dispatch.hpp"

namespace tolvek::desktop {
namespace {

// The JSON object of the call's arguments (none for a raw upload or another payload).
template <typename Call>
auto* payload_object(Call& call) {
  auto* value = std::get_if<boost::json::value>(&call.payload);
  return value ? value->if_object() : nullptr;
}

boost::json::string_view json_key(std::string_view key) { return {key.data(), key.size()}; }

}  // namespace

std::vector<OwnedId> owned_ids_of(const CommandEntry& entry, const CommandCall& call) {
  std::vector<OwnedId> out;
  if (!entry.project_header.empty()) {
    if (const std::string* named = call.header(entry.project_header)) out.push_back({OwnedKind::project, *named});
  }
  const boost::json::object* object = payload_object(call);
  if (!object) return out;
  for (const std::string_view key : entry.owned_keys) {
    const auto kind = owned_kind_of(key);
    // A key of no owned kind is skipped here, which is what makes reading *kind below valid.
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

void leave_out_owned_ids(const CommandEntry& entry, CommandCall& call, const std::vector<OwnedId>& refused) {
  auto is_refused = [&refused](OwnedKind kind, std::string_view id) {
    // Kind and text must both match: a refused project does not remove a session with the same
    // identifier.
    return std::ranges::any_of(refused, [&](const OwnedId& owned) { return owned.kind == kind && owned.id == id; });
  };
  if (!entry.project_header.empty()) {
    std::erase_if(call.headers, [&](const auto& header) {
      return header.first == entry.project_header && is_refused(OwnedKind::project, header.second);
    });
  }
  boost::json::object* object = payload_object(call);
  if (!object) return;
  for (const std::string_view key : entry.owned_keys) {
    const auto kind = owned_kind_of(key);
    auto found = kind ? object->find(json_key(key)) : object->end();
    if (found == object->end()) continue;
    if (const auto* text = found->value().if_string()) {
      // The stable erase keeps the order of the remaining members. The text pointer refers into
      // the erased member and must not be used afterwards.
      if (is_refused(*kind, *text)) object->stable_erase(found);
    } else if (auto* list = found->value().if_array()) {
      // Refusing "b" turns ["a","b","c"] into ["a","c"]. Items that are not strings stay for the
      // argument decoding, and a list that loses all its items stays as an empty list.
      auto kept = std::remove_if(list->begin(), list->end(), [&](const boost::json::value& item) {
        const auto* text = item.if_string();
        return text && is_refused(*kind, *text);
      });
      list->erase(kept, list->end());
    }
  }
}

}  // namespace tolvek::desktop
