#pragma once
// Every string of a JSON value (not the keys), visited in place with an explicit stack, so that
// deeply nested input cannot exhaust the thread's stack.

#include <boost/json/value.hpp>

#include <string_view>
#include <vector>

namespace tolvek::diagnostics {

// `member(key, value)` sees each object member first and may deal with its value itself: when it
// answers true, that value is not visited.
template <typename Visit, typename Member>
void for_each_json_string(boost::json::value& value, Visit&& visit, Member&& member) {
  std::vector<boost::json::value*> pending{&value};
  while (!pending.empty()) {
    boost::json::value* current = pending.back();
    pending.pop_back();
    if (auto* text = current->if_string()) {
      visit(*text);
    } else if (auto* array = current->if_array()) {
      for (auto& element : *array) pending.push_back(&element);
    } else if (auto* object = current->if_object()) {
      for (auto& entry : *object)
        if (!member(std::string_view(entry.key()), entry.value())) pending.push_back(&entry.value());
    }
  }
}

template <typename Visit>
void for_each_json_string(boost::json::value& value, Visit&& visit) {
  for_each_json_string(value, visit, [](std::string_view, boost::json::value&) { return false; });
}

}  // namespace tolvek::diagnostics
