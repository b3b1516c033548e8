#pragma once
// Declared commands that act on the window that calls them. The caller is checked before the
// arguments are read, so a call from something that is no window's web view is refused as that,
// whatever it sent.

#include <memory>
#include <string_view>
#include <utility>

#include "desktop/args.hpp"
#include "desktop/command_contract.hpp"

namespace tolvek::app {

// The body is `void(CommandCall&, const std::shared_ptr<desktop::Window>&, Args)`.
template <class Args, class Answer, class Body>
desktop::CommandEntry declare_on_calling_window(std::string_view name, desktop::RunKind run, Body body,
                                                desktop::CommandAccess access = {}) {
  auto entry = desktop::declare<Args, Answer>(
      name, run,
      [body = std::move(body)](desktop::CommandCall& call, Args args) mutable {
        auto window = desktop::window_arg(call, call.name);
        if (!window) return call.reply.fail(window.error());
        body(call, *window, std::move(args));
      },
      std::move(access));
  entry.body = [decoded = std::move(entry.body)](desktop::CommandCall& call) mutable {
    if (auto window = desktop::window_arg(call, call.name); !window) return call.reply.fail(window.error());
    decoded(call);
  };
  return entry;
}

}  // namespace tolvek::app
