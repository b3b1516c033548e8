/*
 * Answers the pages' questions about web views from the app's windows, since a web view and its
 * window share label and size. The position and size commands first resolve their target through
 * webview_arg and pass its error on as the reply; the list needs no target.
 */
#include "desktop/plugins/webview_commands.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include "desktop/app.hpp"
#include "desktop/args.hpp"

namespace tolvek::desktop {
namespace {

// The web view named by `label`, or the caller's.
Result<std::shared_ptr<Window>> webview_arg(CommandCall& call) {
  // TRY returns early when reading the argument fails; only an absent label falls back to the
  // caller's window.
  auto label = TRY(optional_arg<std::string>(call, call.name, "label"));
  if (label) {
    auto window = call.app->window(*label);
    if (!window) return fail(fmt::format("webview not found: {}", *label));
    return window;
  }
  return window_arg(call, call.name);
}

}  // namespace

void add_webview_commands(App& app) {
  app.add_framework_command("plugin:webview|get_all_webviews", [](CommandCall& call) {
    boost::json::array out;
    for (const auto& label : call.app->window_labels()) out.push_back({{"label", label}, {"windowLabel", label}});
    call.reply.succeed(out);
  });
  app.add_framework_command("plugin:webview|webview_position", [](CommandCall& call) {
    // Looked up although the answer is constant, so that an unknown label fails instead of getting
    // a position.
    auto window = webview_arg(call);
    if (!window) return call.reply.fail(window.error());
    call.reply.succeed({{"x", 0}, {"y", 0}});
  });
  app.add_framework_command("plugin:webview|webview_size", [](CommandCall& call) {
    auto window = webview_arg(call);
    if (!window) return call.reply.fail(window.error());
    const Size size = (*window)->inner_size();
    call.reply.succeed({{"width", size.width}, {"height", size.height}});
  });
}

}  // namespace tolvek::desktop
