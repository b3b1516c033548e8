#pragma once
// Every string of a JSON value (not the keys), visited in place with an explicit stack, so that
// deeply nested input cannot exhaust the thread's stack.

#include <boost/json/value.hpp>

#include <vector>

namespace tolvek::diagnostics {

template <typename Visit>
void for_each_json_string(boost::json::value& value, Visit&& visit) {
  std::vector<boost::json::value*> pending{&value};
  while (!pending.empty()) {
    boost::json::value* current = pending.back();
    pending.pop_back();
    if (auto* text = current->if_string()) {
      visit(*text);
    } else if (auto* array = current->if_array()) {
      for (auto& element : *array) pending.push_back(&element);
    } else if (auto* object = current->if_object()) {
      for (auto& member : *object) pending.push_back(&member.value());
    }
  }
}

}  // namespace tolvek::diagnostics
