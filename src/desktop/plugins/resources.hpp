#pragma once
// Objects that pages create through the framework (menus, menu items, tray icons, images) live in
// the App's resource table under a numeric id; the page names them by that id in later calls and
// closes them with "plugin:resources|close".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "base/result.hpp"

namespace tolvek::desktop {

class App;
struct CommandCall;

using ResourceId = std::uint32_t;

// The text of every lookup of an id that names nothing (or something of another kind).
std::string invalid_resource(ResourceId rid);

class ResourceTable {
 public:
  template <typename T>
  ResourceId add(std::shared_ptr<T> resource) {
    std::lock_guard lock(mutex_);
    const ResourceId rid = ++last_;
    entries_[rid] = {std::type_index(typeid(T)), std::move(resource)};
    return rid;
  }

  template <typename T>
  Result<std::shared_ptr<T>> get(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end() || it->second.type != std::type_index(typeid(T))) return fail(invalid_resource(rid));
    return std::static_pointer_cast<T>(it->second.resource);
  }

  // The id of the first resource of type T for which `match` holds; 0 when none does.
  template <typename T, typename F>
  ResourceId find(F&& match) const {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, entry] : entries_)
      if (entry.type == std::type_index(typeid(T)) && match(*std::static_pointer_cast<T>(entry.resource))) return rid;
    return 0;
  }

  // Drops the table's hold on the resource; it goes away when nothing else (a menu, a tray) holds it.
  Status close(ResourceId rid);
  std::size_t size() const;

 private:
  struct Entry {
    std::type_index type = std::type_index(typeid(void));
    std::shared_ptr<void> resource;
  };
  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> entries_;
  ResourceId last_ = 0;
};

// The App's table (created on first use).
std::shared_ptr<ResourceTable> resource_table(App& app);

// "plugin:resources|close" {rid}.
void add_resource_commands(App& app);

}  // namespace tolvek::desktop
