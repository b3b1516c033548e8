#include "desktop/plugins/resources.hpp"

#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {

std::string invalid_resource(ResourceId rid) { return fmt::format("resource id {} is invalid", rid); }

Status ResourceTable::close(ResourceId rid) {
  std::shared_ptr<void> gone;  // released outside the lock: a resource's end may touch the table
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    if (it == entries_.end()) return fail(invalid_resource(rid));
    gone = std::move(it->second.resource);
    entries_.erase(it);
  }
  return {};
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<ResourceTable> resource_table(App& app) {
  // Stores are registered once at start; the first framework command that needs the table makes it.
  static std::mutex creation;
  std::lock_guard lock(creation);
  auto table = app.managed<ResourceTable>();
  if (!table) {
    table = std::make_shared<ResourceTable>();
    app.manage(table);
  }
  return table;
}

void add_resource_commands(App& app) {
  resource_table(app);
  app.add_framework_command("plugin:resources|close", [](CommandCall& call) {
    auto rid = json_arg<ResourceId>(call, call.name, "rid");
    if (!rid) return call.reply.fail(rid.error());
    if (Status closed = resource_table(*call.app)->close(*rid); !closed) return call.reply.fail(closed.error());
    call.reply.succeed(nullptr);
  });
}

}  // namespace tolvek::desktop
